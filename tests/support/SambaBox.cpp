/*
 * Runs a Samba box for one test. The constructor makes a private temporary directory and adds the
 * host to the lab. It writes an smb.conf that points every Samba state and socket path into that
 * directory, starts nmbd (and smbd unless told not to) on the host through the lab, then probes
 * the host's address to set ready_. The daemons are held as Process objects, so clearing them ends
 * the daemons before the destructor removes the directory. An early failure returns with ready_
 * still false.
 */
#include "SambaBox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "sources/netbios/NodeStatus.h"

namespace testsupport {

// Lines a test passes as `global`: they let an unknown user in as the guest account and leave
// anonymous access unrestricted.
const char* const kSambaGuest = "map to guest = bad user\nrestrict anonymous = 0\n";

namespace {

// Whether `ip` answers on `port` (TCP) or, with port 137, a node status
// request, within about ten seconds.
bool Answers(const std::string& ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    // Up to 50 attempts. A UDP attempt waits up to 200 ms for a reply, and a failed TCP connect
    // sleeps 200 ms, so the whole probe takes about ten seconds.
    for (int i = 0; i < 50; ++i) {
        const int fd = socket(AF_INET, port == netbios::kPort ? SOCK_DGRAM : SOCK_STREAM, 0);
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool answered = false;
        if (port == netbios::kPort) {
            const auto request = netbios::NodeStatusRequest(static_cast<uint16_t>(i));
            sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
            uint8_t buf[1024];
            // Any datagram back counts as an answer; its content is not checked.
            answered = recv(fd, buf, sizeof buf, 0) > 0;
        } else {
            answered = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            if (!answered) usleep(200000);
        }
        close(fd);
        if (answered) return true;
    }
    return false;
}

}  // namespace

SambaBox::SambaBox(const Netlab& lab, const std::string& host, const std::string& lan,
                   const std::string& ip, const std::string& name, const std::string& global,
                   bool smbd) {
    char tmpl[] = "/tmp/sambabox-XXXXXX";
    // Without a directory nothing is started, ready_ stays false and the destructor has nothing to
    // remove.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    lab.AddHost(host, lan, {ip});
    // The guest (nobody) must reach the shares, nmbd wants its socket
    // directory open to all.
    if (RunCommand({"chmod", "0755", dir_}) != 0) return;
    for (const char* sub : {"/sock", "/photos", "/backups", "/secret"}) {
        if (RunCommand({"install", "-d", "-m", "0755", dir_ + sub}) != 0) return;
    }
    // Every path Samba writes to lies in dir_, so two boxes share no state and one rm -rf cleans
    // up. `global` lands at the end of [global], before the first share.
    std::ofstream(dir_ + "/smb.conf")
        << "[global]\nnetbios name = " << name
        << "\nworkgroup = LAB\ninterfaces = eth0\nbind interfaces only = yes\n"
        << "lock directory = " << dir_ << "\nstate directory = " << dir_
        << "\ncache directory = " << dir_ << "\npid directory = " << dir_
        << "\nprivate dir = " << dir_ << "\nncalrpc dir = " << dir_ << "/rpc"
        << "\nlog file = " << dir_ << "/log\nnmbd:socket dir = " << dir_ << "/sock\n"
        << "guest account = nobody\n"
        << global << "[Photos]\npath = " << dir_ << "/photos\nguest ok = yes\n"
        << "comment = Family \x1b[31mphotos\x07\n"
        << "[Backups]\npath = " << dir_ << "/backups\nguest ok = yes\n"
        << "[Secret$]\npath = " << dir_ << "/secret\nguest ok = yes\n";
    const std::vector<std::string> common = {"-F", "--no-process-group", "--debug-stdout",
                                             "--configfile=" + dir_ + "/smb.conf"};
    for (const char* daemon : {"nmbd", "smbd"}) {
        if (!smbd && std::string(daemon) == "smbd") continue;
        std::vector<std::string> command = {std::string("/usr/sbin/") + daemon};
        command.insert(command.end(), common.begin(), common.end());
        daemons_.push_back(lab.Start(host, command));
    }
    // && short-circuits: port 445 is probed only when nmbd answered and smbd was started.
    ready_ = Answers(ip, netbios::kPort) && (!smbd || Answers(ip, 445));
}

SambaBox::~SambaBox() {
    // Done before the rm so that no daemon is still writing into the directory while it is
    // removed.
    daemons_.clear();  // each Process ends its daemon
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_});
}

std::string SambaBox::Output() const {
    std::string out;
    // Concatenated in start order: nmbd's output, then smbd's.
    for (const auto& daemon : daemons_) out += daemon->Stdout();
    return out;
}

}  // namespace testsupport
