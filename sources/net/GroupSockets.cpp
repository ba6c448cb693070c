/*
 * Keeps one UDP sender socket per local IPv4 address plus one listener bound to the group's
 * address, with a receive loop running on each. Follow reconciles the senders with the current
 * address list, opens the listener once and joins the group on each address not joined yet. Send
 * and SendFrom write to the group through the senders, and Close tears everything down. Each
 * pending receive holds a shared_ptr to its Socket, so a socket dropped from senders_ stays alive
 * until its aborted receive completes.
 */
#include "GroupSockets.h"

#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {
constexpr int kReceiveBuffer = 1 << 20;
}

struct GroupSockets::Socket {
    // The extra byte lets Receive spot a datagram longer than maxDatagram. With maxDatagram 1400
    // the buffer holds 1401, so a longer datagram can only show up as n above 1400 or as an error,
    // and Receive drops both.
    Socket(asio::io_context& io, size_t size) : socket(io), buffer(size + 1) {}
    udp::socket socket;
    // Also the key that Follow matches addresses on and that SendFrom selects by.
    std::string localIp;  // "" for the listener
    // Written by each async_receive_from before its completion reads it.
    udp::endpoint sender;
    std::vector<char> buffer;  // one byte over the largest datagram taken
};

GroupSockets::GroupSockets(asio::io_context& io, const char* group, uint16_t port, int ttl,
                           size_t maxDatagram, Handler handler)
    : io_(io),
      group_(group),
      port_(port),
      ttl_(ttl),
      maxDatagram_(maxDatagram),
      handler_(std::move(handler)) {}

GroupSockets::~GroupSockets() {
    Close();
}

void GroupSockets::Follow(const std::vector<LocalAddress>& addresses) {
    std::set<std::string> wanted;
    for (const LocalAddress& a : addresses) wanted.insert(a.ip);
    for (auto it = senders_.begin(); it != senders_.end();) {
        // erase returns 1 when this socket's address is still listed, so the socket is kept and
        // the address leaves wanted. Only new addresses remain for the loop below. Example: with
        // senders for A and B and addresses B and C, A is closed, B is kept and C is opened.
        if (wanted.erase((*it)->localIp) != 0) {
            ++it;
            continue;
        }
        boost::system::error_code ignored;
        (*it)->socket.close(ignored);
        // Closing aborts the pending receive, whose completion still holds the Socket.
        it = senders_.erase(it);
    }
    for (const std::string& ip : wanted) {
        auto s = std::make_shared<Socket>(io_, maxDatagram_);
        boost::system::error_code ec;
        const auto local = asio::ip::make_address_v4(ip, ec);
        // An address that does not parse gets no socket, and the new Socket is simply dropped.
        if (ec) continue;
        s->socket.open(udp::v4(), ec);
        // Port 0 lets the system pick a port for each sender, and the unicast answers come back to
        // it.
        if (!ec) s->socket.bind(udp::endpoint(local, 0), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::outbound_interface(local), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::hops(ttl_), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::enable_loopback(false), ec);
        if (!ec) s->socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
        // A failed step leaves the address out of senders_, so the next Follow tries it again.
        if (ec) continue;
        MulticastAllOff(s->socket.native_handle());
        s->localIp = ip;
        senders_.push_back(s);
        Receive(s);
    }
    // OpenListener does nothing once a listener exists. If it cannot bind, no group is joined.
    OpenListener();
    if (!listener_) return;
    boost::system::error_code ec;
    for (const LocalAddress& a : addresses) {
        // joined_ keeps each join to once per address across calls. A failed join is not recorded,
        // so the next call retries it.
        if (joined_.count(a.ip) != 0) continue;
        const auto local = asio::ip::make_address_v4(a.ip, ec);
        if (ec) continue;
        listener_->socket.set_option(
            asio::ip::multicast::join_group(asio::ip::make_address_v4(group_), local), ec);
        if (!ec) joined_.insert(a.ip);
    }
}

void GroupSockets::OpenListener() {
    // Opened at most once. A failed attempt leaves listener_ empty, so the next Follow tries
    // again.
    if (listener_) return;
    auto s = std::make_shared<Socket>(io_, maxDatagram_);
    boost::system::error_code ec;
    s->socket.open(udp::v4(), ec);
    if (ec) return;
    // Beside another program's socket on this port that allows it, and
    // beside the vendors' SSDP worker, which allows SO_REUSEPORT alone.
    const int on = 1;
    setsockopt(s->socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    s->socket.set_option(udp::socket::reuse_address(true), ec);
    MulticastAllOff(s->socket.native_handle());
    s->socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
    // Only the bind's error decides whether the listener is kept.
    s->socket.bind(udp::endpoint(asio::ip::make_address_v4(group_), port_), ec);
    if (ec) return;
    listener_ = s;
    Receive(s);
}

void GroupSockets::Receive(const std::shared_ptr<Socket>& socket) {
    socket->socket.async_receive_from(
        asio::buffer(socket->buffer), socket->sender,
        [this, socket](const boost::system::error_code& ec, size_t n) {
            // Aborted means Close or Follow closed the socket. The is_open check also catches a
            // close that came after this completion was already queued.
            if (ec == asio::error::operation_aborted || !socket->socket.is_open()) return;
            // Oversized datagrams and receive errors are skipped, but the loop goes on.
            if (!ec && n <= maxDatagram_) {
                handler_(socket->buffer.data(), n, socket->sender.address().to_string(),
                         socket->localIp);
            }
            // Re-arms for the next datagram; the loop ends only when the socket is closed.
            Receive(socket);
        });
}

void GroupSockets::Send(const std::string& text) {
    // make_address_v4 without an error_code throws on a group string that does not parse.
    const udp::endpoint to(asio::ip::make_address_v4(group_), port_);
    for (const auto& s : senders_) {
        boost::system::error_code ignored;
        // Sent synchronously. A failure on one interface is ignored and the other sockets still
        // send.
        s->socket.send_to(asio::buffer(text), to, 0, ignored);
    }
}

void GroupSockets::SendFrom(const std::string& localIp, const std::string& text) {
    const udp::endpoint to(asio::ip::make_address_v4(group_), port_);
    for (const auto& s : senders_) {
        // Follow opens one socket per distinct address, so at most one socket sends here. An
        // unknown localIp sends nothing.
        if (s->localIp != localIp) continue;
        boost::system::error_code ignored;
        s->socket.send_to(asio::buffer(text), to, 0, ignored);
    }
}

void GroupSockets::Close() {
    boost::system::error_code ignored;
    for (const auto& s : senders_) s->socket.close(ignored);
    senders_.clear();
    if (listener_) listener_->socket.close(ignored);
    listener_.reset();
    // Cleared so that a later Follow joins again on a fresh listener.
    joined_.clear();
}
