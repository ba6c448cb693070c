#include "AvahiView.h"

#include <set>

namespace mdns {

std::vector<HeldClaim> AvahiView::Listed(bool available, bool settled,
                                         std::vector<HeldClaim> claims, Clock::time_point now) {
    if (settled) {
        // Boxes avahi removed lately stay for kRemovalGrace; one that really
        // left goes that much later.
        std::set<std::string> present;
        for (const HeldClaim& c : claims) present.insert(c.claim.ip);
        std::map<std::string, Clock::time_point> missing;
        for (const HeldClaim& c : lastSettled_) {
            if (present.count(c.claim.ip) != 0) continue;
            const auto since = missingSince_.find(c.claim.ip);
            const Clock::time_point first = since != missingSince_.end() ? since->second : now;
            if (now - first >= kRemovalGrace) continue;
            missing.emplace(c.claim.ip, first);
            claims.push_back(c);
        }
        missingSince_ = std::move(missing);
        lastSettled_ = claims;
        return claims;
    }
    std::set<std::string> claimed;
    for (const HeldClaim& c : claims) claimed.insert(c.claim.ip);
    std::vector<HeldClaim> kept = claims;
    for (const HeldClaim& c : lastSettled_) {
        if (claimed.count(c.claim.ip) != 0) continue;
        claims.push_back(c);
        kept.push_back(c);
    }
    // A box avahi reported before it had said all it knows is as real as one
    // it reported after: kept too if the daemon goes now.
    if (available) lastSettled_ = std::move(kept);
    return claims;
}

void AvahiView::Direct(Clock::time_point now) {
    if (!directSince_) directSince_ = now;
    // Once the querier's first search has run its course, it has heard
    // whatever avahi last listed that is still there.
    if (now - *directSince_ >= kDirectGrace) lastSettled_.clear();
}

}  // namespace mdns
