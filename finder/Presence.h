// The one presence rule of both front ends: from successive lists of rows,
// which boxes appeared, which changed and which are gone, and when. The
// terminal's watch prints its events; the window shows its entries (a new
// box at the end, a changed one in place, a gone one greyed).
//
// Rules, so that a monitoring feed gets whole rows and no false alarms:
//  - a box appears once no source is still fetching what it says of itself
//    (Row::pending, the Showable rule of Row.h), so that it is told by name;
//  - a shown box changed when anything a front end shows or prints of it
//    differs (ShownDifferently): name, product, page, share, sources, MAC,
//    offers; while a source fetches what it says of itself again, it keeps
//    what it showed;
//  - a vendor's device is gone at once when it said goodbye, and otherwise
//    after it has been missing at two search cycles in a row (one lost
//    answer makes the vendors' list drop it for one cycle);
//  - another maker's box is gone when its sources let it go (they age their
//    hosts themselves, or hear a goodbye), unless a source that saw it has
//    not reported all it knows yet (Snapshot::unsettled): it then stays as
//    it was until that source has settled, and is reconciled after;
//  - a gone box that is heard again appears again (in its old place where
//    gone boxes are kept).
//
// Pure: no sockets, no clock of its own (the caller passes the time and
// says when a cycle ends). One thread, the caller's.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "Row.h"

namespace finder {

struct PresenceEvent {
    enum class Kind { Appeared, Changed, Gone };
    Kind kind;
    Row row;  // as heard now; a gone box as it was last heard
};

// "appeared", "changed", "disappeared": the words of the terminal's watch
// and its JSON "event" key.
const char* EventName(PresenceEvent::Kind kind);

// Whether two rows of one address differ in anything a front end shows or
// prints. When a row was last seen, whether it is still being fetched and
// the vendor record's kind (an answer or an alive message) are not news.
bool ShownDifferently(const Row& a, const Row& b);

class Presence {
public:
    using Time = std::chrono::system_clock::time_point;
    struct Entry {
        Row row;  // as last heard
        bool gone = false;
        Time lastSeen;
        bool present = true;  // in the last list (a vendor's device may miss one)
        int misses = 0;       // cycles in a row a vendor's device was missing at
    };
    // Whether a gone box stays among the entries (a table that greys it)
    // or is forgotten (a feed that has printed its going).
    enum class Gone { Keep, Forget };

    explicit Presence(Gone gone) : keepGone_(gone == Gone::Keep) {}

    // Starts over from the rows shown now, all seen at `now`; no events.
    void Reset(const std::vector<Row>& shown, Time now);
    // The list now (Finder::Rows), the addresses whose vendor device said
    // goodbye since the last call (Finder::TakeGoodbyes) and the sources not
    // yet settled. Returns what happened: the rows heard in the list's
    // order, then those gone.
    std::vector<PresenceEvent> Update(const std::vector<Row>& now,
                                      const std::set<std::string>& goodbyes,
                                      const std::set<std::string>& unsettled, Time at);
    // A search cycle ended (the vendors' list aged): a vendor's device
    // missing now counts one miss; the second in a row makes it gone.
    std::vector<PresenceEvent> CycleEnded();

    // In the order the boxes first appeared.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void Leave(size_t at, std::vector<PresenceEvent>& events);
    void ForgetGone();

    bool keepGone_;
    std::vector<Entry> entries_;
};

}  // namespace finder
