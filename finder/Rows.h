// The one merge of every source's claims into rows (Row.h). Pure.
#pragma once

#include <vector>

#include "Row.h"
#include "sources/model/StorageTable.h"

namespace finder {

// One row per address that a claim without enrichOnly names. A vendor's
// claim makes a vendor row (its record's host and product, page http://IP)
// and such rows come first, in the order of their claims; the other rows
// follow in the order their addresses were first claimed. Each field comes
// from the first source in the table's order that knows it; the page from
// the source whose pageRank is lowest.
std::vector<Row> MergeRows(std::vector<HeldClaim> claims);

// A vendor's device: the record's own fields into `row` (vendorRow set, its
// page http://IP).
void TakeVendorRecord(Row& row, const VendorRecord& record);

}  // namespace finder
