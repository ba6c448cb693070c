// The interfaces a limited broadcast can leave through. Linux sends a
// datagram to 255.255.255.255 out of the default route's interface only, so
// a search that should reach every LAN names the others one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BroadcastInterface {
    std::string name;
    unsigned index = 0;  // the kernel's interface index (IP_PKTINFO's ipi_ifindex)
};

// Interfaces that are up, broadcast-capable and not loopback, with at least
// one IPv4 address, each once, in the system's order. Empty when the list
// cannot be read. Any thread.
std::vector<BroadcastInterface> BroadcastInterfaces();

// One IPv4 address of an interface that is up and not loopback.
struct LocalAddress {
    std::string interface;  // its interface's name
    unsigned index = 0;     // the interface's index
    std::string ip;         // dotted
    // The subnet's directed broadcast address (from the netmask), "" when
    // the interface cannot broadcast or the subnet is a /31 or /32.
    std::string broadcast;
    // The subnet's mask (host order); 0 when unknown.
    uint32_t netmask = 0;
};

// Every such address, in the system's order; empty when the list cannot be
// read. Any thread.
std::vector<LocalAddress> LocalAddresses();

// Sends `len` bytes from the UDP socket `fd` (SO_BROADCAST set) to
// 255.255.255.255:`port` out of the interface of index `ifindex`, whatever
// the routes say (IP_PKTINFO names it). Returns sendmsg's result: the bytes
// sent, or -1 with errno set. Any thread.
long SendBroadcastOn(int fd, uint16_t port, const void* data, size_t len, unsigned ifindex);

// Turns IP_MULTICAST_ALL off on a UDP socket, so that it hears only the
// groups it joined itself: Linux otherwise hands a socket bound to the
// wildcard address every group any socket of the host joined on its port
// (the vendors' SSDP worker on port 1900 would hear the standard group).
// Returns false when the option cannot be set. Any thread.
bool MulticastAllOff(int fd);

// The interface of the default IPv4 route in a /proc/net/route table (the
// first route with destination and mask 0), or "" when there is none. Pure.
std::string DefaultRouteInterface(std::string_view routeTable);

// The same, read from /proc/net/route ("" when it cannot be read).
std::string DefaultRouteInterface();
