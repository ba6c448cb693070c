/*
 * Drives MdnsQueryState over real UDP sockets on the io thread. Search opens or reuses one socket
 * per local IPv4 address, closes the sockets of addresses no longer listed, sends the state's
 * first queries and arms the timer. The timer's callback sends whatever the state asks for at its
 * wake time, then re-arms. Each socket keeps one receive pending, passes every datagram to the
 * state with the local and sender addresses, and re-posts itself. Stop ends the timer and closes
 * every socket.
 */
#include "MdnsQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <boost/asio/ip/multicast.hpp>

#include <optional>
#include <random>
#include <type_traits>

#include "netcommon/DeviceAddress.h"

namespace mdnsquery {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// NextWake's time points go straight to the steady timer, so both must use one clock.
static_assert(std::is_same_v<asio::steady_timer::clock_type, Clock>,
              "the timer wakes the state at the state's own time points");

std::vector<LocalSubnet> Subnets(const SearchRound& round) {
    std::vector<LocalSubnet> out;
    for (const LocalAddress& a : round.addresses) {
        LocalSubnet s;
        s.ip = a.ip;
        if (!ParseDottedIPv4(a.ip, s.address)) continue;
        // With a /32 mask, the state's LocalFor can match no other sender on that address.
        s.mask = a.netmask != 0 ? a.netmask : 0xFFFFFFFFu;  // unknown: the address alone
        out.push_back(s);
    }
    return out;
}

MdnsQuery::MdnsQuery(asio::io_context& io, ClaimSink& claims, ServiceTypes types,
                     ShellTimers::ClockFn now)
    : io_(io),
      state_(claims, std::mt19937(std::random_device{}()), std::move(types)),
      timers_(io,
              {[this] { return state_.NextWake(); },
               [this](Clock::time_point at) {
                   // Wake runs before Arm, so NextWake no longer includes the repeats and
                   // follow-up just sent.
                   Send(state_.Wake(at));
                   timers_.Arm();
               },
               {},
               {}},
              std::move(now)) {}

MdnsQuery::~MdnsQuery() {
    Stop();
}

// An address already open reuses its socket. A bad address or any failed option or bind returns
// nullptr, and that socket is never stored.
MdnsQuery::Socket* MdnsQuery::Open(const std::string& ip) {
    const auto found = sockets_.find(ip);
    if (found != sockets_.end()) return found->second.get();
    boost::system::error_code ec;
    const asio::ip::address_v4 local = asio::ip::make_address_v4(ip, ec);
    if (ec) return nullptr;
    auto s = std::make_shared<Socket>(io_, ip);
    s->socket.open(udp::v4(), ec);
    // Every box of the LAN answers at the same instant.
    if (!ec) s->socket.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
    // RFC 6762 §11: responders may drop packets whose TTL is not 255.
    if (!ec) s->socket.set_option(asio::ip::multicast::hops(255), ec);
    if (!ec) s->socket.set_option(asio::ip::multicast::outbound_interface(local), ec);
    // Our own queries are not looped back to us.
    if (!ec) s->socket.set_option(asio::ip::multicast::enable_loopback(false), ec);
    // An ephemeral port on this very address: the unicast answers come back to it.
    if (!ec) s->socket.bind(udp::endpoint(local, 0), ec);
    if (ec) return nullptr;
    sockets_[ip] = s;
    // The first receive is posted only once the socket sits in `sockets_`.
    Receive(s);
    return s.get();
}

// The handler holds the shared_ptr, so the socket and its buffer outlive a pending receive even
// after the map drops them.
void MdnsQuery::Receive(const std::shared_ptr<Socket>& s) {
    s->socket.async_receive_from(
        asio::buffer(s->buffer), s->sender,
        [this, s](const boost::system::error_code& ec, size_t n) {
            // Closing a socket aborts its receive. After Stop, no datagram reaches the state.
            if (ec == asio::error::operation_aborted || timers_.Stopped() || !s->socket.is_open())
                return;
            // Any other error skips only this datagram; receiving goes on.
            if (!ec) {
                state_.Receive(s->buffer.data(), n, s->local, s->sender.address().to_string(),
                               timers_.Now());
                // The count is copied into an atomic so that Refused() can be read from any
                // thread.
                refused_.store(state_.Refused());
                // The answer may have set a follow-up, so the timer is re-armed.
                timers_.Arm();
            }
            Receive(s);
        });
}

// A query from an address without a socket is dropped. send_to blocks, and its errors are ignored.
void MdnsQuery::Send(const std::vector<Query>& queries) {
    const udp::endpoint group(asio::ip::make_address_v4(kGroup), kPort);
    for (const Query& q : queries) {
        const auto found = sockets_.find(q.from);
        if (found == sockets_.end()) continue;
        boost::system::error_code ignored;
        found->second->socket.send_to(asio::buffer(q.bytes), group, 0, ignored);
    }
}

void MdnsQuery::Search(const SearchRound& round) {
    if (timers_.Stopped()) return;
    std::vector<LocalSubnet> locals;
    for (const LocalSubnet& l : Subnets(round)) {
        // Only addresses whose socket opened are passed on, so the state never asks from an
        // address that cannot send.
        if (Open(l.ip) != nullptr) locals.push_back(l);
    }
    // Addresses gone since the last search lose their socket.
    for (auto it = sockets_.begin(); it != sockets_.end();) {
        bool kept = false;
        for (const LocalSubnet& l : locals) kept = kept || l.ip == it->first;
        if (kept) {
            ++it;
            continue;
        }
        boost::system::error_code ignored;
        it->second->socket.close(ignored);
        it = sockets_.erase(it);
    }
    Send(state_.Search(locals, timers_.Now()));
    timers_.Arm();
}

// Sockets, planned repeats and the pending follow-up stay.
void MdnsQuery::Clear() {
    state_.Clear();
}

void MdnsQuery::Stop() {
    // The timer stops first, so receive handlers still queued see Stopped() and return.
    timers_.Stop();
    for (auto& [ip, s] : sockets_) {
        boost::system::error_code ignored;
        s->socket.close(ignored);
    }
    sockets_.clear();
}

}  // namespace mdnsquery
