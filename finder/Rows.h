// The one merge of every source's claims into rows (Row.h). Pure.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Row.h"
#include "netcommon/LocalInterfaces.h"
#include "sources/model/StorageTable.h"

namespace finder {

// One row per address that a claim without enrichOnly names. A vendor's
// claim makes a vendor row (its record's host and product, page http://IP)
// and such rows come first, in the order of their claims; the other rows
// follow in the order their addresses were first claimed. Each field comes
// from the first source in the table's order that knows it (the row's
// `source` too: the first in that order that made a claim of its own); the
// page from the source whose pageRank is lowest.
std::vector<Row> MergeRows(std::vector<HeldClaim> claims);

// The order of a feed that prints what changed (the terminal's watch): by
// the table's order of the row's source, then by address (as a number), so
// that the same network prints the same lines in the same order whatever
// answered first. A strict weak order.
bool FeedOrder(const Row& a, const Row& b);

// The network and broadcast addresses of the subnets of `local` (host
// order; /30 and wider: a /31 or /32 has none). No host has one, so an
// answer from one is spoofed or a misconfigured broadcast's echo. Pure.
std::set<uint32_t> SubnetEdges(const std::vector<LocalAddress>& local);

// Removes the claims on an address of `edges` (every source's alike). Pure.
void DropClaimsAt(std::vector<HeldClaim>& claims, const std::set<uint32_t>& edges);

// A vendor's device: the record's own fields into `row` (vendorRow set, its
// page http://IP).
void TakeVendorRecord(Row& row, const VendorRecord& record);

}  // namespace finder
