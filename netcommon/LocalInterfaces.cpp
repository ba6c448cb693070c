/*
 * Reads the host's IPv4 interfaces, finds the default route's interface, and sends limited
 * broadcasts pinned to one interface. BroadcastInterfaces and LocalAddresses each walk their own
 * getifaddrs list and free it before returning, so what they return holds only copied strings and
 * numbers. DefaultRouteInterface is split into a pure parser of route-table text and a reader of
 * /proc/net/route, so tests can feed the parser text directly. SendBroadcastOn and MulticastAllOff
 * act on a socket the caller owns: the first sets the interface for one datagram, the second sets
 * an option on the socket.
 */
#include "LocalInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

std::vector<BroadcastInterface> BroadcastInterfaces() {
    std::vector<BroadcastInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_BROADCAST) == 0) {
            continue;
        }
        // getifaddrs yields one entry per address, so an interface with two IPv4 addresses appears
        // twice. This search keeps the first entry and drops the later ones, which preserves the
        // system's order.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const BroadcastInterface& i) {
            return i.name == it->ifa_name;
        });
        if (seen) continue;
        const unsigned index = if_nametoindex(it->ifa_name);
        // if_nametoindex returns 0 when the name no longer resolves, for example because the
        // interface went away after the list was read. Such an interface is skipped, since
        // IP_PKTINFO could not name it.
        if (index != 0) out.push_back({it->ifa_name, index});
    }
    // Runs only after every name has been copied into a std::string, because the entries point
    // into the list.
    freeifaddrs(list);
    return out;
}

namespace {

// Returns "" for a missing or non-IPv4 address, so callers test for an empty string rather than a
// separate flag.
std::string Dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = "";
    if (address == nullptr || address->sa_family != AF_INET) return "";
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return "";
    return text;
}

}  // namespace

bool MulticastAllOff(int fd) {
    const int off = 0;
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0;
}

std::vector<LocalAddress> LocalAddresses() {
    std::vector<LocalAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
        LocalAddress a;
        a.interface = it->ifa_name;
        a.index = if_nametoindex(it->ifa_name);
        a.ip = Dotted(it->ifa_addr);
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
            a.netmask = ntohl(mask->sin_addr.s_addr);
        }
        // From the netmask: an address added without "brd" has no
        // broadcast address of its own, yet its subnet has one.
        if ((flags & IFF_BROADCAST) != 0 && it->ifa_netmask != nullptr &&
            it->ifa_netmask->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
            const uint32_t m = ntohl(mask->sin_addr.s_addr);
            if (m != 0 && (~m) > 1) {  // not /31, /32
                sockaddr_in b{};
                b.sin_family = AF_INET;
                b.sin_addr.s_addr = htonl((ntohl(in->sin_addr.s_addr) & m) | ~m);
                a.broadcast = Dotted(reinterpret_cast<const sockaddr*>(&b));
            }
        }
        // An entry whose index or dotted text could not be obtained is dropped, so every kept
        // address can be used with IP_PKTINFO.
        if (a.index != 0 && !a.ip.empty()) out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

std::string DefaultRouteInterface(std::string_view routeTable) {
    // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..." with
    // hexadecimal addresses; the first line is the heading.
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    // Discards the heading line before parsing.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        // A line with fewer than eight fields is skipped, and the search goes on to the next line.
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >>
              mask)) {
            continue;
        }
        // Compares the text "00000000", which is zero in the table's hexadecimal. The first
        // matching line wins, whatever the metric of any later default route.
        if (destination == "00000000" && mask == "00000000") return iface;
    }
    return "";
}

std::string DefaultRouteInterface() {
    std::ifstream file("/proc/net/route");
    if (!file) return "";
    std::stringstream text;
    text << file.rdbuf();
    return DefaultRouteInterface(text.str());
}

long SendBroadcastOn(int fd, uint16_t port, const void* data, size_t len, unsigned ifindex) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    iovec payload{const_cast<void*>(data), len};
    // Sized and aligned for exactly one in_pktinfo message, so the header that CMSG_FIRSTHDR
    // returns can be written safely. The buffer is zeroed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(ifindex);
    // Only the interface index is set; the other in_pktinfo fields stay zero. The memcpy avoids
    // writing through a possibly misaligned struct pointer.
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd, &message, 0);
}
