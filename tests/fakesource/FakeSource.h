// A discovery source of the tests' own, registered in the table of sources
// with the key "fake": it shows that a source reaches both front ends
// through the table alone. Its claims are set by the test (SetFakeClaims),
// or read at start from NASFINDER_FAKE_CLAIMS: entries separated by ';',
// each "ip|name|model|page" (trailing fields may be left out). With
// NASFINDER_FAKE_BROKEN set it reports that it cannot search at all.
#pragma once

#include <string>
#include <vector>

#include "sources/model/StorageTable.h"

namespace fakesource {

// Adds "fake" to the table of sources (once; later calls do nothing).
void Register();
// The claims the running fake source makes from now on (any thread).
void SetFakeClaims(std::vector<StorageClaim> claims);
// "ip|name|model|page;..." as claims.
std::vector<StorageClaim> ParseFakeClaims(const std::string& text);

}  // namespace fakesource
