// The sockets of a multicast discovery protocol (WS-Discovery, standard
// SSDP) on one io_context: per local IPv4 address a socket on a port of its
// own, which sends to the group out of that address's interface and
// receives the unicast answers; and one socket bound to the group's address
// itself on the protocol's port, joined on every local address, which hears
// the announcements. Bound to the group's address, the listener never takes
// a unicast datagram meant for another program on that port (a local wsdd,
// the vendors' SSDP worker). Every socket has IP_MULTICAST_ALL off and a
// 1 MiB receive buffer (a LAN's answers to one search arrive at once).
//
// Threads: every member, and the handler, run on the io_context's thread.
// Ownership: owns its sockets; Close (or the destructor) closes them and no
// handler runs after it. The io_context must outlive it.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "netcommon/LocalInterfaces.h"

class GroupSockets {
public:
    // A datagram of at most `maxDatagram` bytes from `sender` (dotted),
    // received by the socket of `localIp` ("" for the listener).
    using Handler = std::function<void(const char* data, size_t len, const std::string& sender,
                                       const std::string& localIp)>;

    // `ttl`: the multicast hops of what is sent. The listener binds beside
    // the vendors' SSDP worker through SO_REUSEPORT (see that worker's
    // set-up), and beside other programs that allow SO_REUSEADDR.
    GroupSockets(boost::asio::io_context& io, const char* group, uint16_t port, int ttl,
                 size_t maxDatagram, Handler handler);
    ~GroupSockets();
    GroupSockets(const GroupSockets&) = delete;
    GroupSockets& operator=(const GroupSockets&) = delete;

    // Opens a socket for each new address, closes those of addresses that
    // are gone, and joins the group on each new address. A socket that
    // cannot be opened is tried again at the next call; a listener that
    // cannot bind leaves the announcements unheard (the searches still
    // find every device).
    void Follow(const std::vector<LocalAddress>& addresses);
    // `text` to the group from every address's socket, or from `localIp`'s.
    void Send(const std::string& text);
    void SendFrom(const std::string& localIp, const std::string& text);
    void Close();

    struct Socket;  // a socket and its receive buffer (GroupSockets.cpp)

private:
    void OpenListener();
    void Receive(const std::shared_ptr<Socket>& socket);

    boost::asio::io_context& io_;
    std::string group_;
    uint16_t port_;
    int ttl_;
    size_t maxDatagram_;
    Handler handler_;
    std::vector<std::shared_ptr<Socket>> senders_;
    std::shared_ptr<Socket> listener_;
    std::set<std::string> joined_;  // local addresses the listener joined the group on
};
