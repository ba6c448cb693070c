// The UPnP source: media servers (the DLNA server of a NAS, a PC sharing
// media) and the page each box names, from standard SSDP.
//
// A thin shell around UpnpState, which holds every rule (what is fetched and
// when, ageing, caps, what is claimed): this owns the sockets and one timer,
// feeds the state every datagram, search and fetch outcome with the real
// clock, does what it returns, and arms the timer for its next wake-up.
//
// Each search sends an M-SEARCH for upnp:rootdevice to 239.255.255.250:1900
// from every local IPv4 address, twice with a short random delay, through
// GroupSockets: its listener, bound to the group address itself on port
// 1900 (so that it never takes a unicast datagram meant for the vendors'
// SSDP worker on that port), hears ssdp:alive and ssdp:byebye; every socket
// has IP_MULTICAST_ALL off. Descriptions are fetched through the shared
// Fetcher (those of devices that only announced themselves behind the
// others); a fetch it refuses (queue full) is asked again at the timer.
// What the state refused is said once in the log (Said).
//
// Settled says, from any thread, whether the last search has been answered
// (UpnpState::Settled); a second timer wakes it at the answer window's end.
//
// Threads: constructed, searched, cleared and stopped on the io_context's
// thread; claims reach the sink on that thread. No claim reaches the sink
// after Stop. Ownership: owns its sockets and its state; uses, never owns,
// the io_context, the Fetcher and the sink, which must outlive it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <optional>

#include "UpnpState.h"
#include "sources/http/HttpFetch.h"
#include "sources/model/Said.h"
#include "sources/model/Source.h"
#include "sources/model/StorageTable.h"
#include "sources/net/GroupSockets.h"
#include "sources/net/ShellTimers.h"

namespace upnp {

class UpnpSearch {
public:
    // `now`: the clock the state is told the time by (the host's).
    UpnpSearch(boost::asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink,
               ShellTimers::ClockFn now = {});
    ~UpnpSearch();
    UpnpSearch(const UpnpSearch&) = delete;
    UpnpSearch& operator=(const UpnpSearch&) = delete;

    // A search from each of `round.addresses` (sockets follow the list);
    // devices whose max-age ran out go first.
    void Search(const SearchRound& round);
    // Forgets every device; the sink is cleared too.
    void Clear();
    void Stop();
    // Any thread: the last search has been answered.
    bool Settled() const { return timers_.Settled(); }
    // Any thread: new devices refused because the table was full.
    size_t Refused() const { return said_.Refused(); }

private:
    using Clock = UpnpState::Clock;

    void Apply(Actions actions);

    http::Fetcher& fetcher_;
    UpnpState state_;
    GroupSockets sockets_;
    Said said_{"UPnP"};
    // Fetch completions hold it weakly: one that outlives this is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ShellTimers timers_;  // last: its completions reach the members above
};

}  // namespace upnp
