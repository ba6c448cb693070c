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
    FillMacs(found, neighbours_());
    if (now != 0) {
        for (finder::Row& row : found) row.lastSeen = now;
    }
    if (!absent) return found;
    for (finder::Row& row : AbsentRows(remembered_, found)) found.push_back(std::move(row));
    return found;
}

void Listing::Remember(std::vector<finder::Row> found, int64_t now) {
    FillMacs(found, neighbours_());
    memory_.Seen(found, now);
    Reload();
}

void Listing::Reload() {
    remembered_ = memory_.Entries();
}

bool Listing::Forget(const std::vector<std::string>& macs) {
    const bool forgotten = memory_.Forget(macs);
    Reload();
    return forgotten;
}

}  // namespace known
