// What DNS-SD lists while the avahi daemon comes and goes: avahi's last
// complete view stays until a new one is complete, a box that avahi just
// removed stays a moment (a daemon that stops first says every service went),
// and while DNS-SD is asked directly the last view gives way to the
// querier's once its first search has run its course.
//
// Pure: the caller passes avahi's view and the time. One thread at a time
// (the source holds its lock around every call).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sources/model/StorageTable.h"

namespace mdns {

class AvahiView {
public:
    using Clock = std::chrono::steady_clock;
    // How long a box that avahi removed stays listed: a daemon that stops
    // drops its clients some 1.5 s after it said every service went.
    static constexpr std::chrono::milliseconds kRemovalGrace{3000};
    // How long avahi's last view stays beside the querier's: its first
    // search with every repeat (1 s and 3 s after it), and their answers.
    static constexpr std::chrono::seconds kDirectGrace{10};

    // The claims to list at `now`, given avahi's view: `available` (the
    // daemon answers), `settled` (it has said all it knows) and its claims.
    std::vector<HeldClaim> Listed(bool available, bool settled, std::vector<HeldClaim> claims,
                                  Clock::time_point now);
    // A search while DNS-SD is asked directly.
    void Direct(Clock::time_point now);
    // Avahi speaks again: the next time DNS-SD is asked directly, the grace
    // starts anew.
    void Back() { directSince_.reset(); }
    // A fresh list: the last view is forgotten.
    void Clear() { lastSettled_.clear(); }
    // Asked directly, the list is complete once the last view has given way.
    bool DirectSettled() const { return lastSettled_.empty(); }

private:
    std::vector<HeldClaim> lastSettled_;
    std::map<std::string, Clock::time_point> missingSince_;  // removed lately, since when
    std::optional<Clock::time_point> directSince_;
};

}  // namespace mdns
