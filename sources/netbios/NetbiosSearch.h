// The NetBIOS source: older boxes and Samba servers that answer only
// NetBIOS, found the way nbtscan and nmblookup find them.
//
// Each search sends a node status request (NBSTAT for "*") from one socket
// to every local interface's directed broadcast on UDP 137 at once and,
// paced (kDatagramsPerSecond), to every address of the user's targets and
// each target's directed broadcast. What counts of the answers, and when a
// host goes, is NetbiosState's (see there); this class owns the socket and
// the one timer that wakes the sweep, and feeds the state with the real
// clock. Its claims go to the ClaimSink it is given.
//
// Answers the state asks to check (NetbiosState) go from the same socket.
// What the state refused is said once in the log (Said).
//
// Settled says, from any thread, whether the last search has been answered
// (NetbiosState::Settled); a second timer wakes it at the answer window's end.
//
// Threads: constructed, searched, cleared and stopped on the io_context's
// thread, where the sink is written too. Ownership: owns its socket and
// timer; the io_context and the sink must outlive it. After Stop nothing
// more is sent or claimed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NetbiosState.h"
#include "NodeStatus.h"
#include "sources/model/Said.h"
#include "sources/model/Source.h"
#include "sources/model/StorageTable.h"
#include "sources/net/ShellTimers.h"

namespace netbios {

class NetbiosSearch {
public:
    // `now`: the clock the state is told the time by (the host's).
    NetbiosSearch(boost::asio::io_context& io, ClaimSink& claims, ShellTimers::ClockFn now = {});
    ~NetbiosSearch();
    NetbiosSearch(const NetbiosSearch&) = delete;
    NetbiosSearch& operator=(const NetbiosSearch&) = delete;

    // A search now: the broadcasts of round.addresses at once, then
    // round.targets, paced (a sweep still running is restarted). Hosts that
    // missed kMissedSearches searches go first. Opens the socket on first
    // use; when it cannot be opened, only the ageing happens.
    void Search(const SearchRound& round);
    // Forgets every host; the sink is cleared too.
    void Clear();
    void Stop();
    // Any thread: the last search has been answered.
    bool Settled() const { return timers_.Settled(); }
    // Any thread: new hosts refused because the table was full.
    size_t Refused() const { return said_.Refused(); }

private:
    bool Open();
    void Receive();
    void Send(const std::vector<Request>& requests);

    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;
    std::array<uint8_t, kMaxAnswerSize> buffer_{};
    NetbiosState state_;
    Said said_{"NetBIOS"};
    ShellTimers timers_;  // last: its completions reach the members above
};

}  // namespace netbios
