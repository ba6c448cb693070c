// DNS-SD asked directly, without the avahi daemon: one-shot multicast DNS
// queries (RFC 6762 §5.1) from an ephemeral port on every local IPv4
// address to kGroup:kPort; responders answer straight back to that port
// (§6.7). No socket on port 5353, no group joined, nothing announced and
// nothing answered. What is asked when, and what counts of the answers, is
// MdnsQueryState's; this class owns one socket per local address and the
// one timer, and feeds the state with the real clock and, with each
// datagram, the local address of the socket that heard it (an answer counts
// only on the socket whose query it answers). Claims go to the
// ClaimSink it is given.
//
// Threads: constructed, searched, cleared and stopped on the io_context's
// thread, where the sink is written too. Ownership: owns its sockets and
// timer; the io_context and the sink must outlive it. After Stop nothing
// more is sent or claimed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MdnsQueryState.h"
#include "sources/model/Source.h"
#include "sources/net/ShellTimers.h"

namespace mdnsquery {

class MdnsQuery {
public:
    // `now`: the clock the state is told the time by (the host's).
    MdnsQuery(boost::asio::io_context& io, ClaimSink& claims, ServiceTypes types,
              ShellTimers::ClockFn now = {});
    ~MdnsQuery();
    MdnsQuery(const MdnsQuery&) = delete;
    MdnsQuery& operator=(const MdnsQuery&) = delete;

    // A search now from round.addresses (a socket for each, opened on first
    // use; one that cannot be opened is skipped).
    void Search(const SearchRound& round);
    // Forgets every instance; the sink is cleared too.
    void Clear();
    void Stop();
    // Instances refused by the caps; any thread.
    size_t Refused() const { return refused_.load(); }

private:
    struct Socket {
        Socket(boost::asio::io_context& io, std::string ip) : socket(io), local(std::move(ip)) {}
        boost::asio::ip::udp::socket socket;
        std::string local;  // the address it is bound to: which queries it asked
        boost::asio::ip::udp::endpoint sender;
        std::array<uint8_t, kMaxDatagram> buffer{};
    };
    Socket* Open(const std::string& ip);
    void Receive(const std::shared_ptr<Socket>& s);
    void Send(const std::vector<Query>& queries);

    boost::asio::io_context& io_;
    std::map<std::string, std::shared_ptr<Socket>> sockets_;  // by local address
    MdnsQueryState state_;
    std::atomic<size_t> refused_{0};
    ShellTimers timers_;  // last: its completions reach the members above
};

// Every IPv4 address of `round` with its subnet's mask (as the local
// address carries it; /32 when unknown). Pure; any thread.
std::vector<LocalSubnet> Subnets(const SearchRound& round);

}  // namespace mdnsquery
