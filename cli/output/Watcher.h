// --watch: turns successive snapshots of the device list into "appeared" and
// "disappeared" events.
//
// Rules, so that a monitoring feed gets no false alarms:
//  - a vendor device is reported gone at once when it said goodbye, and
//    otherwise only after it has been missing at two search cycles in a row
//    (one lost answer makes the registry's ageing drop it for one cycle);
//  - another maker's row is reported gone when its sources let it go (they
//    age their hosts themselves; WS-Discovery's Bye at once); one that
//    DNS-SD saw not while avahi itself is out of reach, nor while it is
//    coming back (its browsers and resolvers have not all answered yet): it
//    stays as it was until the source has settled, and is then reconciled.
// Pure: no sockets, no clock; the caller says when a cycle ends. One thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Output.h"

namespace cli {

class Watcher {
public:
    // Called with each event ("appeared" or "disappeared") and its row.
    using Sink = std::function<void(const char* event, const Row& row)>;
    explicit Watcher(Sink sink) : sink_(std::move(sink)) {}

    // The list now. `goodbyes`: addresses whose device said goodbye since the
    // last call; `mdnsSettled`: whether the DNS-SD source answers and has
    // reported all it knows (MdnsBrowser::Snapshot::settled).
    void Update(const std::vector<Row>& now, const std::set<std::string>& goodbyes,
                bool mdnsSettled);
    // A search cycle ended (ageing, then a new search): vendor rows missing
    // now count one miss; the second in a row reports them gone.
    void CycleEnded();

private:
    struct Shown {
        Row row;
        bool present = true;
        int misses = 0;
    };
    void Gone(std::map<std::string, Shown>::iterator it);

    Sink sink_;
    std::map<std::string, Shown> shown_;  // by address
};

}  // namespace cli
