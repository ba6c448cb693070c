// --watch: turns successive snapshots of the device list into "appeared" and
// "disappeared" events.
//
// Rules, so that a monitoring feed gets whole rows and no false alarms:
//  - a row appears once no source is still fetching its description
//    (Row::pending), so that its line carries the box's name;
//  - a vendor device is reported gone at once when it said goodbye, and
//    otherwise only after it has been missing at two search cycles in a row
//    (one lost answer makes the registry's ageing drop it for one cycle);
//  - another maker's row is reported gone when its sources let it go (they
//    age their hosts themselves, or hear a goodbye); one that a source saw
//    which has not settled (its daemon out of reach, or coming back and not
//    all answered yet) stays as it was until that source has settled, and
//    is then reconciled.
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

    // The list now. `goodbyes`: addresses whose vendor device said goodbye
    // since the last call; `unsettled`: the sources that have not reported
    // all they know (finder::Snapshot::unsettled).
    void Update(const std::vector<Row>& now, const std::set<std::string>& goodbyes,
                const std::set<std::string>& unsettled);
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
