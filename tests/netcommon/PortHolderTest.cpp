// Which process holds a UDP port: the /proc/net/udp table and the
// descriptor links read apart from /proc, and the walk itself on a socket
// of a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netcommon/PortHolder.h"

namespace {

using Inodes = std::vector<unsigned long>;

// Lines as Linux 6 writes them: 0.0.0.0:1900 (076C), 239.255.255.250:1900,
// 0.0.0.0:5353 (14E9), and a socket whose process has gone (inode 0).
const char* const kHeader =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode ref pointer drops\n";
// The local port is hex, 076C = 1900; the inode, 48213, is the tenth field.
const char* const kAny1900 =
    "  412: 00000000:076C 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
    "0 48213 2 0000000000000000 0\n";
// The address is hex of the address as stored, so FA FF FF EF reads back as 239.255.255.250.
const char* const kGroup1900 =
    "  412: FAFFFFEF:076C 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        "
    "0 48999 2 0000000000000000 0\n";
const char* const kMdns =
    " 1001: 00000000:14E9 00000000:0000 07 00000000:00000000 00:00000000 00000000   108        "
    "0 17 2 0000000000000000 0\n";
// Inode 0 marks a socket no process holds, so it must give no inode.
const char* const kOrphan =
    "  412: 0100007F:076C 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
    "0 0 2 0000000000000000 0\n";

// Every local address on the port counts, and inodes come in table order. A line that is cut, has
// no colon, has bad hex or a bad inode is skipped. A last line with no newline is still read.
TEST(PortHolder, InodesOfAPortInTheUdpTable) {
    const struct {
        const char* name;
        std::string table;
        uint16_t port;
        Inodes inodes;
    } cases[] = {
        {"header only", kHeader, 1900, {}},
        {"one socket", std::string(kHeader) + kAny1900, 1900, {48213}},
        {"every address on the port",
         std::string(kHeader) + kAny1900 + kMdns + kGroup1900,
         1900,
         {48213, 48999}},
        {"another port", std::string(kHeader) + kAny1900 + kMdns, 5353, {17}},
        {"nobody holds it", std::string(kHeader) + kOrphan, 1900, {}},
        {"a port of nobody", std::string(kHeader) + kAny1900, 1901, {}},
        {"a cut line", std::string(kHeader) + "  412: 00000000:076C 00000000:0000 07\n", 1900, {}},
        {"no colon", "  412: 00000000076C 0 07 0 0 0 0 0 48213 2 0 0\n", 1900, {}},
        {"words for numbers", "  412: 00000000:zz6C 0 07 0 0 0 0 0 48213 2 0 0\n", 1900, {}},
        {"inode not a number", "  412: 00000000:076C 0 07 0 0 0 0 0 4x8 2 0 0\n", 1900, {}},
        {"no newline at the end",
         std::string(kHeader) + "  7: 00000000:076C 0 07 0 0 0 0 0 9",
         1900,
         {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UdpSocketInodes(c.table, c.port), c.inodes);
    }
}

// Only "socket:[digits]" yields a number; every other link, including a sign or trailing letters,
// yields 0, so 0 means no socket.
TEST(PortHolder, SocketInodeOfADescriptorLink) {
    const struct {
        const char* link;
        unsigned long inode;
    } cases[] = {
        {"socket:[48213]", 48213},
        {"socket:[1]", 1},
        {"socket:[]", 0},
        {"socket:[48213", 0},
        {"socket:[-5]", 0},
        {"socket:[12a]", 0},
        {"pipe:[48213]", 0},
        {"/dev/null", 0},
        {"anon_inode:[eventfd]", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(SocketInode(c.link), c.inode);
    }
}

// A child binds a UDP port on loopback alone, and is named by its pid and
// name; this process's own socket on another port is never named.
TEST(PortHolder, TheProcessHoldingAPortIsNamed) {
    // The pipe carries the child's port back. Binding port 0 lets the kernel choose a free one,
    // which getsockname then reports.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(0);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            // _exit leaves the child without running the test framework's exit handlers or
            // flushing the parent's copied stdio buffers.
            _exit(1);
        }
        const uint16_t port = ntohs(at.sin_port);
        if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
        // The child waits here holding its socket open until the parent kills it.
        pause();
        _exit(0);
    }
    // With the write end closed here, a child that dies before writing makes read return 0 and
    // fails the assertion instead of blocking.
    close(ready[1]);
    uint16_t port = 0;
    ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(ready[0]);
    // The holder is looked up while the child is still alive.
    const auto holder = UdpPortHolder(port);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, child);
    // The child was forked without an exec, so it bears the test program's own process name.
    EXPECT_EQ(holder->name, "test_portholder");
    // After waitpid the child's socket is closed, so no process holds the port.
    EXPECT_FALSE(UdpPortHolder(port).has_value()) << "gone with its process";
}

}  // namespace
