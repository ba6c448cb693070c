/*
 * Shows rows with neighbour-table MACs and cached file offers, followed by rows for remembered
 * boxes that did not answer. It owns a Memory and keeps a copy of its entries, read again after
 * each change, so Rows never touches the file.
 */
#include "Listing.h"

#include "netcommon/Neighbours.h"

namespace known {

Listing::Neighbours Listing::DefaultNeighbours() {
    return [] { return netcommon::NeighbourMacs(); };
}

Listing::Listing(std::string directory, Neighbours neighbours)
    : memory_(std::move(directory)), neighbours_(std::move(neighbours)) {
    Reload();
}

std::vector<finder::Row> Listing::Rows(std::vector<finder::Row> found, bool absent,
                                       int64_t now) const {
    // The table is read once for every row of one call.
    FillMacs(found, neighbours_());
    for (finder::Row& row : found) {
        // A row that already carries a known offer keeps it over the cached one.
        if (row.offer.known) continue;
        const auto offer = offers_.find(row.ip);
        if (offer != offers_.end()) row.offer = offer->second;
    }
    if (now != 0) {
        for (finder::Row& row : found) row.lastSeen = now;
    }
    if (!absent) return found;
    // AbsentRows runs after FillMacs, so only a MAC from the neighbour table hides a remembered
    // box.
    for (finder::Row& row : AbsentRows(remembered_, found)) found.push_back(std::move(row));
    return found;
}

void Listing::Remember(std::vector<finder::Row> found, int64_t now) {
    FillMacs(found, neighbours_());
    memory_.Seen(found, now);
    Reload();
}

void Listing::Offered(const std::vector<finder::Row>& asked) {
    for (const finder::Row& row : asked) {
        if (!row.offer.known) continue;
        // Only a new address joins the order; answering again updates its offer in place, so
        // eviction goes by first answer.
        if (offers_.count(row.ip) == 0) offerOrder_.push_back(row.ip);
        offers_[row.ip] = row.offer;
    }
    while (offerOrder_.size() > kMaxOffers) {
        offers_.erase(offerOrder_.front());
        offerOrder_.erase(offerOrder_.begin());
    }
}

void Listing::Reload() {
    remembered_ = memory_.Entries();
}

bool Listing::Forget(const std::vector<std::string>& macs) {
    const bool forgotten = memory_.Forget(macs);
    // Reloaded even when forgetting failed, so the copy matches the file.
    Reload();
    return forgotten;
}

bool Listing::Restore(const std::vector<Entry>& entries) {
    const bool restored = memory_.Restore(entries);
    Reload();
    return restored;
}

}  // namespace known
