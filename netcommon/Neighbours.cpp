#include "Neighbours.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace netcommon {

Neighbour NeighbourInArpTable(std::string_view table, std::string_view address) {
    // "IP address  HW type  Flags  HW address  Mask  Device", one entry a
    // line after the title; Flags has ATF_COM (0x2) once the address answered.
    constexpr unsigned long kComplete = 0x2;
    Neighbour found = Neighbour::None;
    size_t start = table.find('\n');
    while (start != std::string_view::npos && start < table.size()) {
        ++start;
        const size_t end = table.find('\n', start);
        std::string_view line =
            table.substr(start, end == std::string_view::npos ? end : end - start);
        start = end;
        std::string_view fields[3];
        size_t count = 0;
        size_t i = 0;
        while (count < 3) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            const size_t from = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            fields[count++] = line.substr(from, i - from);
        }
        if (count < 3 || fields[0] != address) continue;
        const std::string flags(fields[2]);
        char* rest = nullptr;
        const unsigned long value = std::strtoul(flags.c_str(), &rest, 16);
        if (rest == flags.c_str() || *rest != '\0') continue;
        if ((value & kComplete) != 0) return Neighbour::Resolved;  // any resolved entry will do
        found = Neighbour::Unresolved;
    }
    return found;
}

namespace {

// Resolved beats Unresolved beats None: one answering entry will do.
Neighbour Better(Neighbour a, Neighbour b) {
    if (a == Neighbour::Resolved || b == Neighbour::Resolved) return Neighbour::Resolved;
    if (a == Neighbour::Unresolved || b == Neighbour::Unresolved) return Neighbour::Unresolved;
    return Neighbour::None;
}

Neighbour FromArpFile(const std::string& address) {
    std::FILE* file = std::fopen("/proc/net/arp", "re");
    if (file == nullptr) return Neighbour::None;
    // The table holds at most gc_thresh3 entries (1,024 by default), about
    // 80 bytes each; 1 MiB is far beyond it.
    std::string text;
    char buffer[8192];
    size_t n = 0;
    while (text.size() < (1u << 20) && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return NeighbourInArpTable(text, address);
}

// One dump of the IPv4 neighbour table, each read handed to `take` (which
// sets `done` at the dump's end); false when rtnetlink is not there or the
// dump did not end.
bool DumpNeighbours(const std::function<void(const void*, size_t, bool&)>& take) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    // The kernel answers a dump from within recv; the timeout only guards
    // against a kernel that does not answer at all.
    timeval wait{0, 200 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET;
    bool done = false;
    if (send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        std::vector<uint64_t> buffer(4 * 1024);  // 32 KiB, aligned for nlmsghdr
        // A table holds at most gc_thresh3 entries (1,024 by default); 256
        // reads of 32 KiB are far beyond it.
        for (int reads = 0; !done && reads < 256; ++reads) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size() * sizeof buffer[0], 0);
            if (n <= 0) break;
            take(buffer.data(), static_cast<size_t>(n), done);
        }
    }
    close(fd);
    return done;
}

// One nonempty IPv4 entry of a dump: its state, its address and the link
// address it answered from (nullptr when the message carries none).
struct DumpEntry {
    unsigned state = 0;
    const unsigned char* dst = nullptr;  // 4 bytes
    const unsigned char* lladdr = nullptr;
    size_t lladdrSize = 0;
};

// Calls `visit` with each IPv4 RTM_NEWNEIGH entry of one read of a dump
// that names an address; sets `done` at NLMSG_DONE or an error. Stops at
// the first message that does not fit.
template <typename Visit>
void WalkDump(const void* data, size_t size, bool& done, Visit visit) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t at = 0;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) break;
        const unsigned char* message = bytes + at;
        at += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), size - at);
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            done = true;
            break;
        }
        const size_t headLength = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
        if (header.nlmsg_type != RTM_NEWNEIGH || header.nlmsg_len < headLength) continue;
        ndmsg entry;
        std::memcpy(&entry, message + NLMSG_HDRLEN, sizeof entry);
        if (entry.ndm_family != AF_INET) continue;
        DumpEntry found;
        found.state = entry.ndm_state;
        for (size_t a = headLength; header.nlmsg_len - a >= sizeof(rtattr);) {
            rtattr attribute;
            std::memcpy(&attribute, message + a, sizeof attribute);
            if (attribute.rta_len < sizeof attribute || attribute.rta_len > header.nlmsg_len - a) {
                break;
            }
            if (attribute.rta_type == NDA_DST && attribute.rta_len == RTA_LENGTH(4)) {
                found.dst = message + a + RTA_LENGTH(0);
            } else if (attribute.rta_type == NDA_LLADDR) {
                found.lladdr = message + a + RTA_LENGTH(0);
                found.lladdrSize = attribute.rta_len - RTA_LENGTH(0);
            }
            a += RTA_ALIGN(attribute.rta_len);
            if (a > header.nlmsg_len) break;
        }
        if (found.dst != nullptr) visit(found);
    }
}

// It answered ARP, so its link address is known.
bool Answered(unsigned state) {
    return (state &
            (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP)) != 0;
}

}  // namespace

Neighbour NeighbourInDump(const void* data, size_t size, std::string_view address, bool& done) {
    in_addr wanted{};
    const std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), &wanted) != 1) return Neighbour::None;
    Neighbour found = Neighbour::None;
    WalkDump(data, size, done, [&](const DumpEntry& entry) {
        if (std::memcmp(entry.dst, &wanted, 4) != 0) return;
        if ((entry.state & (NUD_INCOMPLETE | NUD_FAILED)) != 0) {
            found = Better(found, Neighbour::Unresolved);
        } else if (Answered(entry.state)) {
            found = Neighbour::Resolved;
        }
    });
    return found;
}

void NeighbourMacsInDump(const void* data, size_t size, std::map<std::string, std::string>& macs,
                         bool& done) {
    WalkDump(data, size, done, [&](const DumpEntry& entry) {
        if (!Answered(entry.state) || entry.lladdrSize != 6) return;
        char ip[INET_ADDRSTRLEN] = "";
        char mac[18] = "";
        const unsigned char* m = entry.lladdr;
        inet_ntop(AF_INET, entry.dst, ip, sizeof ip);
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3],
                      m[4], m[5]);
        macs[ip] = mac;
    });
}

Neighbour LookUpNeighbour(const std::string& address) {
    Neighbour state = Neighbour::None;
    const bool read = DumpNeighbours([&](const void* data, size_t size, bool& done) {
        state = Better(state, NeighbourInDump(data, size, address, done));
    });
    return read ? state : FromArpFile(address);
}

std::map<std::string, std::string> NeighbourMacs() {
    std::map<std::string, std::string> macs;
    DumpNeighbours([&](const void* data, size_t size, bool& done) {
        NeighbourMacsInDump(data, size, macs, done);
    });
    return macs;
}

}  // namespace netcommon
