// The WS-Discovery source: Windows PCs and Samba servers (wsdd) that serve
// files, found the way Windows' Network view finds them.
//
// The protocol (what is sent and when, which endpoints are kept, how they
// age, the caps) is WsdState's; this is its shell on Asio. Each search
// sends a Probe for Types wsdp:Device to 239.255.255.250:3702 from every
// local IPv4 address (a socket each, on a port of its own), three times
// with the protocol's random short delays (one MessageID: answers to the
// copies are dropped as duplicates); a match without XAddrs (wsdd sends
// none) gets a Resolve from the address that heard it. A socket on port
// 3702 joined to the group on every local address hears Hello and Bye; it
// is bound to the group's address, so that it never takes a unicast
// datagram meant for a wsdd that runs on this machine (GroupSockets). The
// metadata (WS-Transfer Get, POSTed to an XAddr on the sender's own address)
// goes through the shared Fetcher; one the Fetcher refuses (its queue is
// full) is asked again kFetchRetry later within the same search; those of
// endpoints that only said Hello wait behind the others. What the state
// refused is said once in the log (Said). One timer
// wakes the state when it next has something due.
//
// Settled says, from any thread, whether the last search has been answered
// (WsdState::Settled); a second timer wakes it at the answer window's end.
//
// Claims go to the ClaimSink: keyed by the endpoint's address and the
// sender's IPv4 address, at the sender's address (no host can take over
// another's row).
//
// Threads: constructed, searched, cleared and stopped on the io_context's
// thread (the finder posts there), and so does every datagram, timer and
// fetch completion; the sink is written from that thread. Ownership: owns
// its sockets, its timer and the state; uses, never owns, the io_context,
// the Fetcher and the sink, which must outlive it. After Stop nothing is
// sent and the timer is not armed again; a completion of a fetch still
// running is dropped (no claim after Stop). The finder cancels the
// Fetcher's work after every source's Stop, on the io thread, and destroys
// the shells only once that thread has ended.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <optional>

#include "WsdState.h"
#include "sources/http/HttpFetch.h"
#include "sources/model/Said.h"
#include "sources/model/Source.h"
#include "sources/model/StorageTable.h"
#include "sources/net/GroupSockets.h"
#include "sources/net/ShellTimers.h"

namespace wsd {

class WsdSearch {
public:
    // `now`: the clock the state is told the time by (the host's).
    WsdSearch(boost::asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink,
              ShellTimers::ClockFn now = {});
    ~WsdSearch();
    WsdSearch(const WsdSearch&) = delete;
    WsdSearch& operator=(const WsdSearch&) = delete;

    // A search from each of `round.addresses` (sockets follow the list: new
    // ones opened, those of vanished addresses closed); endpoints that
    // missed kMissedSearches searches go first. The round's targets are not
    // used: WS-Discovery reaches only the local links.
    void Search(const SearchRound& round);
    // Forgets every endpoint (a fresh list); the sink is cleared too.
    void Clear();
    void Stop();
    // Any thread: the last search has been answered.
    bool Settled() const { return timers_.Settled(); }
    // Any thread: new endpoints refused because the table was full.
    size_t Refused() const { return said_.Refused(); }

private:
    // Sends what the state asked for, starts its fetches, and arms the
    // timer for its next wake-up.
    void Apply(const Actions& actions);
    void Fetch(const MetadataFetch& fetch);

    http::Fetcher& fetcher_;
    WsdState state_;
    GroupSockets sockets_;
    Said said_{"WS-Discovery"};
    ShellTimers timers_;  // last: its completions reach the members above
};

}  // namespace wsd
