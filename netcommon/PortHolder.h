// Which process holds a local UDP port, as /proc shows it: /proc/net/udp
// names each socket's inode, and a process's /proc/PID/fd links name the
// inodes it holds ("socket:[INODE]"). Another user's descriptors can be read
// only with the privilege to (root, CAP_SYS_PTRACE): without it the holder
// stays unknown.
//
// The parsers are pure; UdpPortHolder reads /proc. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The inodes of the sockets bound to local `port`, any address, in a
// /proc/net/udp table (its header line and malformed lines are skipped;
// inode 0, a socket no process holds any more, too).
std::vector<unsigned long> UdpSocketInodes(std::string_view table, uint16_t port);

// The inode a /proc/PID/fd link names ("socket:[12345]"), or 0 for any other
// link (a file, a pipe, text that is cut or has no digits).
unsigned long SocketInode(std::string_view link);

struct PortHolder {
    int pid = 0;
    std::string name;  // /proc/PID/comm: the program's name, at most 15 bytes
};

// A process other than this one that holds a socket on local UDP `port`
// of this network namespace, or nullopt when none can be seen.
std::optional<PortHolder> UdpPortHolder(uint16_t port);
