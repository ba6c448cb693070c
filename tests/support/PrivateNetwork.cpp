/*
 * Puts the test process into a network namespace of its own, or checks that it already sits in the
 * one a netlab run made, and ends the process when neither works. EnterPrivateLoopback asks for a
 * plain network namespace first. If that is refused, it makes a user namespace along with one,
 * then raises loopback, which a new namespace starts with down. CannotIsolate exits with failure
 * under CI and with the skip status elsewhere.
 */
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testsupport {
namespace {

bool BringLoopbackUp(std::string& why) {
    // The datagram socket is only a handle for the interface ioctls; nothing is sent on it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // Flags are read, IFF_UP is added and they are written back, so the other flags are kept. If
    // the read fails, && skips the write.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (!ok) why = std::string("bringing lo up: ") + std::strerror(errno);
    close(fd);
    return ok;
}

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out.flush());
}

}  // namespace

bool EnterPrivateLoopback(std::string& why) {
    // The ids are read before the second unshare. Inside a new user namespace they read as the
    // overflow id until the maps are written.
    if (unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return false;
        }
        // The kernel refuses a gid_map from an unprivileged process until setgroups is denied,
        // hence this order. Each map makes the caller's own id root inside, one id wide.
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return BringLoopbackUp(why);
}

bool InsideNetlab(std::string& why) {
    const char* finder = std::getenv("NETLAB_FINDER");
    if (finder == nullptr || *finder == '\0') {
        why = "not started by 'netlab run' (NETLAB_FINDER is not set)";
        return false;
    }
    struct stat mine {
    }, theirs{};
    const std::string path = std::string("/run/netns/") + finder;
    // Two namespace files are the same namespace when their inode and device numbers match.
    if (stat("/proc/self/ns/net", &mine) != 0 || stat(path.c_str(), &theirs) != 0 ||
        mine.st_ino != theirs.st_ino || mine.st_dev != theirs.st_dev) {
        why = "this process is not in the namespace " + path;
        return false;
    }
    return true;
}

void CannotIsolate(const std::string& why) {
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts as running under CI.
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {
        std::fprintf(stderr, "FAIL: no private test network under CI: %s\n", why.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "SKIP: no private test network (%s); run as root\n", why.c_str());
    std::exit(kSkipExitCode);
}

}  // namespace testsupport
