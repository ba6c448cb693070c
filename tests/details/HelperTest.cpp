// nasfinder-shares against real Samba servers (smbd) in hosts of the
// simulated network, run the way the front ends run it (RunHelpers, the
// default limits) and as root, as the suite runs: a box with more shares
// than a list keeps, what the library logs kept out of the result lines,
// and the helper itself, held by a box that never answers, seen from
// outside as nobody under its filter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Netlab.h"
#include "Process.h"
#include "Tools.h"
#include "details/Details.h"
#include "details/HelperOutput.h"

namespace {

using testsupport::Process;

// Whether `ip` accepts a TCP connection on `port` within about ten seconds.
bool Accepts(const std::string& ip, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    for (int i = 0; i < 50; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(fd);
        if (connected) return true;
        usleep(200000);
    }
    return false;
}

// Every line is one of the helper's own (HelperOutput.h).
bool OnlyResultLines(const std::string& out) {
    static const std::regex line(
        "(share\t[^\t\n]*\t[^\n]*|listed(\t[0-9]+)?|refused|dialect\t[A-Z0-9_]+|smb1\t[01]|"
        "failed\t[0-9]+|done)");
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (!std::regex_match(l, line)) return false;
    }
    return true;
}

// A field of /proc/PID/status, its words separated by one space.
std::string Field(const std::string& status, const std::string& name) {
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) return "(none)";
    const size_t start = at + name.size() + 2;
    std::istringstream words(status.substr(start, status.find('\n', start) - start));
    std::string out;
    for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The status of each thread of the process whose /proc directory is `dir`.
std::vector<std::string> TaskStatuses(const std::string& dir) {
    std::vector<std::string> statuses;
    if (DIR* tasks = dir.empty() ? nullptr : opendir((dir + "/task").c_str())) {
        while (const dirent* t = readdir(tasks)) {
            if (t->d_name[0] != '.') {
                statuses.push_back(testsupport::ReadFile(dir + "/task/" + t->d_name + "/status"));
            }
        }
        closedir(tasks);
    }
    return statuses;
}

// The /proc directory of the nasfinder-shares whose parent is `parent`; ""
// when there is none.
std::string ChildHelper(pid_t parent) {
    std::string found;
    DIR* proc = opendir("/proc");
    while (const dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
        const std::string dir = std::string("/proc/") + e->d_name;
        const std::string stat = testsupport::ReadFile(dir + "/stat");
        if (stat.find("(nasfinder-share)") == std::string::npos) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) found = dir;
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

class HelperTest : public testing::Test {
protected:
    HelperTest() {
        char tmpl[] = "/tmp/helpertest-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~HelperTest() override {
        daemons_.clear();
        testsupport::RunCommand({"rm", "-rf", dir_});
    }

    // smbd at 198.51.100.61 with `count` guest shares (S00001...), each
    // with `comment`, a hidden one beside them, and SMB1 on.
    void Samba(int count, const std::string& comment) {
        REQUIRE_TOOLS("smbd");
        const std::string ip = "198.51.100.61";
        lab_.AddHost("smb", "A", {ip});
        // The guest (nobody) must reach the shares.
        ASSERT_EQ(testsupport::RunCommand({"chmod", "0755", dir_}), 0);
        ASSERT_EQ(testsupport::RunCommand({"install", "-d", "-m", "0755", dir_ + "/share"}), 0);
        std::ofstream conf(dir_ + "/smb.conf");
        conf << "[global]\nnetbios name = MANYBOX\nworkgroup = LAB\ninterfaces = eth0\n"
             << "bind interfaces only = yes\nguest account = nobody\n"
             << "map to guest = bad user\nrestrict anonymous = 0\nserver min protocol = NT1\n";
        for (const char* key : {"lock directory", "state directory", "cache directory",
                                "pid directory", "private dir"}) {
            conf << key << " = " << dir_ << "\n";
        }
        conf << "ncalrpc dir = " << dir_ << "/rpc\nlog file = " << dir_ << "/log\n"
             << "[Hidden$]\npath = " << dir_ << "/share\nguest ok = yes\n";
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "S%05d", i);
            conf << "[" << name << "]\npath = " << dir_ << "/share\nguest ok = yes\n"
                 << "comment = " << comment << "\n";
        }
        conf.close();
        daemons_.push_back(
            lab_.Start("smb", {"/usr/sbin/smbd", "-F", "--no-process-group", "--debug-stdout",
                               "--configfile=" + dir_ + "/smb.conf"}));
        ASSERT_TRUE(Accepts(ip, 445)) << daemons_.back()->Stdout();
    }

    static details::RunOptions Options() {
        details::RunOptions options = details::DefaultOptions();
        options.helper = NASFINDER_SHARES;
        return options;
    }

    testsupport::Netlab lab_;
    std::string dir_;
    std::vector<std::unique_ptr<Process>> daemons_;
};

// 2,000 shares with comments of 256 bytes: more than the runner's old cap of
// 256 KiB held (it killed the helper, and the dialect and SMB1 went unsaid).
// The helper prints the first thousand within the bound, says how many there
// are, and the dialect and SMB1 lines still come: the list says it is cut.
TEST_F(HelperTest, AThousandOfTwoThousandSharesWithTheCountDialectAndSmb1) {
    Samba(2000, std::string(256, 'c'));
    const auto runs = details::RunHelpers({"198.51.100.61"}, Options());
    ASSERT_EQ(runs.size(), 1u);
    const details::HelperRun& run = runs.begin()->second;
    EXPECT_FALSE(run.flooded);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(details::HelperFinished(run.output)) << run.output.substr(run.output.size() - 200);
    EXPECT_TRUE(OnlyResultLines(run.output));
    // Within its bound on its own, not by the runner's cap.
    size_t shareLines = 0;
    for (size_t at = run.output.find("share\t"); at != std::string::npos;
         at = run.output.find("\nshare\t", at + 1)) {
        ++shareLines;
    }
    EXPECT_EQ(shareLines, details::kMaxShares);
    EXPECT_LE(run.output.size(), details::kMaxHelperOutputBytes);
    const finder::FileOffer offer = details::ParseHelperOutput(run.output);
    ASSERT_EQ(offer.shares.size(), details::kMaxShares);
    EXPECT_EQ(offer.total, 2000u) << "the hidden share is not counted";
    EXPECT_TRUE(offer.truncated);
    EXPECT_FALSE(offer.CutOff());
    // (Samba keeps 255 bytes of a comment.)
    EXPECT_EQ(offer.shares.front().comment, std::string(255, 'c'));
    EXPECT_EQ(offer.dialect, "SMB3_11");
    EXPECT_TRUE(offer.probed);
    EXPECT_TRUE(offer.smb1);
}

// The library logs to standard output unless told otherwise, and reads a
// configuration that can make it talk (here the user's, at log level 10):
// what it says goes to standard error, the result lines alone to standard
// output.
TEST_F(HelperTest, WhatTheLibraryLogsNeverReachesTheResults) {
    Samba(3, "plain");
    const std::string home = dir_ + "/home";
    ASSERT_EQ(testsupport::RunCommand({"install", "-d", "-m", "0755", home, home + "/.smb"}), 0);
    std::ofstream(home + "/.smb/smb.conf") << "[global]\nlog level = 10\n";
    Process helper({NASFINDER_SHARES, "198.51.100.61"}, {"HOME=" + home});
    ASSERT_EQ(helper.Wait(std::chrono::seconds(20)), 0) << helper.Stderr();
    EXPECT_TRUE(OnlyResultLines(helper.Stdout())) << helper.Stdout().substr(0, 2000);
    EXPECT_NE(helper.Stderr().find("debug levels"), std::string::npos)
        << "the library did not talk: the case shows nothing";
    const finder::FileOffer offer = details::ParseHelperOutput(helper.Stdout());
    EXPECT_EQ(offer.shares.size(), 3u);
    EXPECT_EQ(offer.dialect, "SMB3_11");
    EXPECT_TRUE(offer.smb1);
}

// What the kernel says of a helper (and each of its threads) held by a box
// that accepts and never answers, started by root as the front ends run
// (without a capability left: they give theirs up once their sockets are
// bound) and by root with its capabilities: the user and group nobody, no
// group, no capability, no new privileges, its filter on.
TEST_F(HelperTest, StartedByRootItRunsAsNobodyUnderItsFilter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    REQUIRE_TOOLS("python3");
    lab_.AddHost("stall", "A", {"198.51.100.62"});
    daemons_.push_back(
        lab_.Start("stall", {"/usr/bin/python3", "-c",
                             "import socket\n"
                             "s = socket.socket()\n"
                             "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                             "s.bind(('198.51.100.62', 445)); s.listen(16)\n"
                             "print('ready', flush=True)\n"
                             "held = []\n"
                             "while True:\n"
                             "    held.append(s.accept()[0]); print('accepted', flush=True)\n"}));
    Process& box = *daemons_.back();
    ASSERT_TRUE(box.WaitForOutput("ready", std::chrono::seconds(10))) << box.Stdout();
    const passwd* pw = getpwnam("nobody");
    const std::string uid = std::to_string(pw != nullptr ? pw->pw_uid : 65534);
    const std::string gid = std::to_string(pw != nullptr ? pw->pw_gid : 65534);
    const std::pair<const char*, std::string> want[] = {
        {"Uid", uid + " " + uid + " " + uid + " " + uid},
        {"Gid", gid + " " + gid + " " + gid + " " + gid},
        {"Groups", ""},
        {"CapPrm", "0000000000000000"},
        {"CapEff", "0000000000000000"},
        {"NoNewPrivs", "1"},
        {"Seccomp", "2"},
    };
    for (const bool capabilities : {false, true}) {
        SCOPED_TRACE(capabilities ? "root with its capabilities" : "root without a capability");
        const size_t accepted = Occurrences(box.Stdout(), "accepted");
        // The caller: a child of its own, so that it may give up its
        // capabilities; it asks the box until it is killed.
        const pid_t caller = fork();
        if (caller == 0) {
            if (!capabilities) {
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
                if (syscall(SYS_capset, &header, none) != 0) _exit(1);
            }
            details::RunHelpers({"198.51.100.62"}, Options());
            _exit(0);
        }
        // Connected: past its set-up, its filter installed.
        const bool held = testsupport::Eventually(
            [&] { return Occurrences(box.Stdout(), "accepted") > accepted; },
            std::chrono::seconds(5));
        const std::vector<std::string> statuses = TaskStatuses(ChildHelper(caller));
        kill(caller, SIGKILL);  // its helper goes with it (the runner's parent-death signal)
        waitpid(caller, nullptr, 0);
        ASSERT_TRUE(held) << box.Stdout();
        ASSERT_FALSE(statuses.empty()) << "no helper found";
        for (const std::string& status : statuses) {
            for (const auto& [field, value] : want) {
                EXPECT_EQ(Field(status, field), value) << status;
            }
        }
    }
}

}  // namespace
