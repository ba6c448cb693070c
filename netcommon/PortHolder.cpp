/*
 * Finds which other process holds a UDP port by matching /proc/net/udp against the socket links
 * under /proc/<pid>/fd. UdpSocketInodes turns the table's text into the inode numbers of the
 * sockets bound to the port, and SocketInode reads one descriptor link's inode. UdpPortHolder
 * joins the two: it reads the table, walks every process directory, and returns the pid and comm
 * name behind the first descriptor whose inode is in that list. Both parsers are pure; only
 * UdpPortHolder touches /proc.
 */
#include "PortHolder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// `text` as a number in `base`, all of it; nullopt when it is empty, holds
// anything else or is too large.
std::optional<unsigned long> Number(std::string_view text, int base) {
    // Rejects an empty string, and bounds the copy at 20 characters, which is as many decimal
    // digits as an unsigned long can hold.
    if (text.empty() || text.size() > 20) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(copy.c_str(), &end, base);
    // strtoul would accept a sign, so a leading '-' or '+' is refused here. The end check refuses
    // any trailing text.
    if (end != copy.c_str() + copy.size() || copy[0] == '-' || copy[0] == '+') return std::nullopt;
    return value;
}

}  // namespace

std::vector<unsigned long> UdpSocketInodes(std::string_view table, uint16_t port) {
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when
    //  retrnsmt   uid  timeout inode ..."; local_address is HEXIP:HEXPORT.
    constexpr size_t kLocal = 1, kInode = 9;
    std::vector<unsigned long> inodes;
    std::istringstream lines{std::string(table)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        // Collects at most ten words per line. The heading line has enough words, but its second
        // word, "local_address", has no colon, so it is skipped below.
        for (std::string w; fields.size() <= kInode && words >> w;) fields.push_back(w);
        if (fields.size() <= kInode) continue;
        const std::string& local = fields[kLocal];
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        // For example, local_address "0100007F:0043" gives port 0x43 = 67.
        const auto localPort = Number(std::string_view(local).substr(colon + 1), 16);
        const auto inode = Number(fields[kInode], 10);
        // An inode of 0 is never kept, because SocketInode uses 0 to mean "not a socket".
        if (!localPort || !inode || *localPort != port || *inode == 0) continue;
        inodes.push_back(*inode);
    }
    return inodes;
}

unsigned long SocketInode(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix ||
        link.back() != ']') {
        return 0;
    }
    // For example, "socket:[12345]" gives 12345. A file path or any other link target gives 0.
    return Number(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), 10).value_or(0);
}

std::optional<PortHolder> UdpPortHolder(uint16_t port) {
    std::ifstream udp("/proc/net/udp");
    std::stringstream table;
    // If /proc/net/udp cannot be opened, the table is empty, no inodes match, and the function
    // returns nullopt.
    table << udp.rdbuf();
    const std::vector<unsigned long> inodes = UdpSocketInodes(table.str(), port);
    if (inodes.empty()) return std::nullopt;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return std::nullopt;
    const int self = static_cast<int>(getpid());
    while (const dirent* entry = readdir(proc.get())) {
        const auto pid = Number(entry->d_name, 10);
        // Skips non-numeric entries such as "self", and skips this process so the caller never
        // finds its own socket.
        if (!pid || *pid == 0 || static_cast<int>(*pid) == self) continue;
        const std::string dir = "/proc/" + std::string(entry->d_name);
        // Another user's descriptors cannot be opened without the privilege.
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir((dir + "/fd").c_str()), closedir);
        if (!fds) continue;
        while (const dirent* fd = readdir(fds.get())) {
            char target[64] = {};
            const std::string path = dir + "/fd/" + fd->d_name;
            // readlink does not add a terminator, so n is used as the length. 63 bytes leave room
            // for "socket:[" plus any inode number.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const unsigned long inode =
                SocketInode(std::string_view(target, static_cast<size_t>(n)));
            if (inode == 0 || std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
                continue;
            PortHolder holder;
            holder.pid = static_cast<int>(*pid);
            std::ifstream comm(dir + "/comm");
            std::getline(comm, holder.name);
            // Returns the first match. The name is comm's single line, or empty when comm cannot
            // be read.
            return holder;
        }
    }
    return std::nullopt;
}
