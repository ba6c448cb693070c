// What the table shows once a search phase is over: the rows of the phase,
// then every box that announces itself later, each added at the end; no row
// moves and none leaves until the next Refresh. A box that leaves stays,
// marked gone, with the time it was last seen.
//
// Rules (the same as the terminal's watch, so that both agree):
//  - a vendor's device is gone at once when it said goodbye, and otherwise
//    after it has been missing at two search cycles in a row (one lost
//    answer makes the vendors' list drop it for one cycle);
//  - another maker's box is gone when its sources let it go (they age their
//    hosts themselves, or hear a goodbye), unless a source that saw it has
//    not reported all it knows yet (finder::Snapshot::unsettled);
//  - a gone box that is heard again is back, in its old place.
//
// Pure: no Qt, no sockets, no clock of its own (the caller passes the time
// and says when a cycle ends). One thread, the caller's.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "finder/Row.h"

class RowFollower {
public:
    using Time = std::chrono::system_clock::time_point;
    struct Entry {
        finder::Row row;  // as last heard
        bool gone = false;
        Time lastSeen;
        bool present = true;  // in the last list (a vendor's device may miss one)
        int misses = 0;       // cycles in a row a vendor's device was missing at
    };

    // Follows from the rows shown now, in their order, all seen at `now`.
    void Reset(const std::vector<finder::Row>& shown, Time now);
    // The list now (Finder::Rows), the addresses whose vendor device said
    // goodbye since the last call (Finder::TakeGoodbyes) and the sources not
    // yet settled. Known boxes change in place; new ones go at the end in
    // the list's order.
    void Update(const std::vector<finder::Row>& now, const std::set<std::string>& goodbyes,
                const std::set<std::string>& unsettled, Time at);
    // A search cycle ended (the vendors' list aged): a vendor's device
    // missing now counts one miss; the second in a row makes it gone.
    void CycleEnded();

    // In the table's order.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The rows of a search phase in the order the table shows them: the boxes
// the table showed before Refresh (`before`, addresses in the table's order)
// first, in that order, so that Refresh does not reorder what stays; then
// the others in the order they came. Pure.
std::vector<finder::Row> OrderLikeBefore(std::vector<finder::Row> rows,
                                         const std::vector<std::string>& before);
