// The one interface between a discovery source and the finder that shows
// its results: every source (the vendors' engine, DNS-SD, WS-Discovery,
// NetBIOS, UPnP, and any later one) is a Source, made by its factory in the
// finder's table of sources, and everything it learns leaves it as claims
// on addresses.
//
// Contract:
// - The finder calls Start once, then Search and Clear any number of times,
//   and Stop once; all four from the finder's thread (the front end's). A
//   source whose work runs on another thread (the io thread, avahi's poll,
//   the engine's receive threads) hands it over itself; Clear and Stop
//   return only when that thread has done it, and no claim arrives after
//   Stop has returned.
// - Claims go to the host's sink (a bounded table of this source's own),
//   from whatever thread the source works on; the sink never calls back
//   into the source. A source that keeps its list elsewhere (the engine's
//   registry, avahi's view while it reconnects) hands it over in Collect
//   instead.
// - State and Collect are called from the finder's thread too, at any time
//   between Start and Stop (the finder is used from one thread: Finder.h);
//   what they read that another thread writes, they read under the
//   source's own lock or as atomics.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "StorageTable.h"
#include "netcommon/LocalInterfaces.h"
#include "netcommon/SearchTargets.h"

namespace boost::asio {
class io_context;
}
namespace http {
class Fetcher;
}

// What one search asks of every source.
struct SearchRound {
    std::vector<LocalAddress> addresses;  // every local IPv4 address now
    std::vector<SearchTarget> targets;    // the user's addresses and subnets (through routers)
};

// Why a source, or part of it, cannot work.
struct SourceProblem {
    int code = 0;        // the source's own code (an errno value, avahi's error)
    std::string detail;  // the system's or library's own words
    // One search method of several (the engine's workers): its index, UDP
    // port and local address; -1, 0, "" for the source as a whole.
    int method = -1;
    int port = 0;
    std::string localIp;
    // The source still searches without this method (from other ports):
    // what is lost is told, but it is no alarm.
    bool stillSearching = false;
    // The source as a whole searches on by its fallback (DNS-SD asked
    // directly when avahi is away); `detail` says why it had to.
    bool fallback = false;
    // EADDRINUSE: the process that holds the port alone, where the system
    // lets us see it ("" and 0 when not).
    std::string holder;
    int holderPid = 0;
};

struct SourceState {
    std::vector<SourceProblem> problems;  // empty while it works
    // It can search at all: false once every way it has failed (every
    // socket of it, its daemon and its fallback).
    bool searching = true;
    // Its claims are complete: a box missing from them is gone, not merely
    // not heard yet (a source that reconnects to a daemon is unsettled).
    bool settled = true;
    // Its last search has been answered: every datagram of it has gone out,
    // its protocol's answer window after the last one has passed, and no
    // fetch it asked for is outstanding. A one-shot search may end once
    // every source says so. A source that cannot tell says true.
    bool searchSettled = true;
    // Claims refused because its table was full, and that table's bound.
    size_t refused = 0;
    size_t capacity = 0;
    // The local UDP ports its answers come to, where a firewall must let
    // them in (beside the protocols' well-known ports).
    std::vector<int> answerPorts;
};

// What only the vendors' source reads: the engine's settings, and where it
// hands what its callback delivers besides claims.
struct VendorConfig {
    std::string logDir;    // "" = diagnostic log off
    bool multi = true;     // one SSDP worker per local address
    bool everyLan = true;  // the broadcast request out of every LAN
    bool report = false;   // the registry's line per record, on standard error
    // On a receive thread of the engine, with its delivery lock held (must
    // not block): the address of each device that said goodbye, and, when
    // `keepRaw`, every record delivered (its `vendor` set).
    std::function<void(const std::string& ip)> goodbye;
    bool keepRaw = false;
    std::function<void(const StorageClaim& record, int port)> raw;
};

// What the finder gives a source when it makes one. The references outlive
// the source.
struct SourceHost {
    unsigned bit;                      // the source's bit in a set of sources
    ClaimSink& sink;                   // its table (owned by the finder)
    std::function<void()> changed;     // call when Collect's answer changed
    boost::asio::io_context& io;       // the one io thread's context
    http::Fetcher& fetcher;            // the one HTTP client (on the io thread)
    std::vector<std::string> targets;  // the user's targets, checked: ADDRESS[/PREFIX]
    VendorConfig vendor;               // the vendors' source's own
    // The clock every source reads "now" from (any thread; tests give their
    // own): what it tells its pure state, when its answer window ends.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

class Source {
public:
    virtual ~Source() = default;
    // Opens what the source needs; sends nothing yet.
    virtual void Start() = 0;
    // One search now; what missed the last searches ages out first.
    virtual void Search(const SearchRound& round) = 0;
    // Forgets every box (a fresh list).
    virtual void Clear() = 0;
    virtual void Stop() = 0;
    // A watch cycle ended: a source whose list ages by cycles ages it now.
    virtual void Age() {}
    virtual SourceState State() const { return {}; }
    // Claims kept outside the sink (see above); nothing by default.
    virtual void Collect(std::vector<HeldClaim>& /*out*/) const {}
};
