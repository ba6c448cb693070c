// What a script relies on: the exit statuses with their sentences, the
// help text, --watch lines that a shell splits back, and the SSDP port
// shared or its holder named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Each status with its reason on standard error; standard output carries
// results only (an empty JSON list, nothing in a table).
TEST_F(CliTest, EachExitStatusSaysWhyOnStandardError) {
    sims_.push_back(Sim("a", "A", {DeviceSpec("198.51.100.10", "VORN", "nas", "V4")}));
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        int status;
        const char* says;
        // What standard error begins with, when that matters.
        const char* first = "";
    } rows[] = {
        {"found", Cli({"--wait", "1"}), {}, 0, ""},
        {"nothing found",
         Cli({"--wait", "1", "--sources", "wsd"}),
         {},
         1,
         "No storage devices found. Check that they are switched on and on the same network"},
        {"nothing found, JSON",
         Cli({"--wait", "1", "--sources", "wsd", "--json"}),
         {},
         1,
         // The ports of the one source asked, none of the others'.
         "a firewall lets their answers in (UDP ports 3702, and answers from UDP ports 3702; see"},
        // NetBIOS's answers come to the asking port: only where they come from.
        {"nothing found, NetBIOS alone",
         Cli({"--wait", "1", "--sources", "netbios"}),
         {},
         1,
         "a firewall lets their answers in (answers from UDP ports 137; see"},
        {"usage", Cli({"--interval", "5"}), {}, 2, "nasfinder-cli: --interval needs --watch"},
        // Said first: DNS-SD asked directly (no avahi here) does not matter
        // without a network.
        {"no interface up",
         {"unshare", "-n", NASFINDER_CLI, "--wait", "5"},
         {},
         3,
         "DNS-SD is asked directly",
         "nasfinder-cli: nothing could be searched: no network interface with an IPv4 address "
         "is up. Connect this computer to the network"},
        {"no interface up, JSON",
         {"unshare", "-n", NASFINDER_CLI, "--json"},
         {},
         3,
         "no network interface with an IPv4 address is up"},
        {"no source can run",
         {NASFINDER_CLI_FAKE, "--sources", "fake", "--wait", "5"},
         {"NASFINDER_FAKE_BROKEN=1"},
         3,
         "nasfinder-cli: nothing could be searched: none of the sources asked for can run (Fake "
         "discovery); mend what is said above"},
        {"one source of two can",
         {NASFINDER_CLI_FAKE, "--sources", "fake,vendor", "--wait", "1"},
         {"NASFINDER_FAKE_BROKEN=1"},
         0,
         "the Fake discovery search is off (broken on purpose)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Process cli(row.argv, row.env);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Run(cli), row.status) << cli.Stderr();
        EXPECT_THAT(cli.Stderr(), HasSubstr(row.says));
        EXPECT_EQ(cli.Stderr().rfind(row.first, 0), 0u) << cli.Stderr();
        const bool json = std::string(row.name).find("JSON") != std::string::npos;
        if (row.status == 0) {
            EXPECT_THAT(cli.Stdout(), HasSubstr("198.51.100.10"));
        } else if (json) {
            EXPECT_EQ(json::parse(cli.Stdout()), json::array());
        } else {
            EXPECT_EQ(cli.Stdout(), "");
        }
        if (row.status == 3) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
                << "nothing to wait for";
            EXPECT_THAT(cli.Stderr(), Not(HasSubstr("No storage devices found")));
        }
    }
}

TEST_F(CliTest, HelpNamesTheExitStatusesAndExamplesWithoutTrailingBlanks) {
    Process help(Cli({"--help"}));
    ASSERT_EQ(Run(help), 0);
    const std::string text = help.Stdout();
    EXPECT_THAT(text, HasSubstr("\nExit status:\n  0  at least one device was listed"));
    for (const char* status : {"\n  1  ", "\n  2  ", "\n  3  nothing could search"}) {
        EXPECT_THAT(text, HasSubstr(status));
    }
    const size_t examples = text.find("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos) << text;
    EXPECT_EQ(Occurrences(text.substr(examples), "\n  nasfinder-cli "), 3u) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "'" << line << "'";
    }
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n") << "one newline at the end";
}

// shlex.split of a text file, as a JSON array of words.
json ShlexSplit(const std::string& text) {
    char path[] = "/tmp/clishlex-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return json();
    close(fd);
    std::ofstream(path) << text;
    std::string out;
    testsupport::RunCommand({"python3", "-c",
                             "import json, shlex, sys\n"
                             "print(json.dumps(shlex.split(open(sys.argv[1], encoding='utf-8')"
                             ".read())))",
                             path},
                            &out);
    unlink(path);
    return json::parse(out, nullptr, false);
}

// A --watch line whose values hold blanks, quotes and letters beyond ASCII
// splits back into its words by shell rules, every key present, the
// version the box sent filled in.
TEST_F(CliTest, WatchLineSplitsByShellRulesWithEveryKey) {
    const std::string host = "Family 'Storage' \"B\xc3\xbcro\"";
    sims_.push_back(
        Sim("a", "A",
            {"ip=198.51.100.10,vendor=VORN,host=Family%20%27Storage%27%20%22B%C3%BCro%22,"
             "product=DS%20918,version=4.2-7,id=nas-1"},
            {"--answer", "ssdp", "--announce", ""}));
    Process cli(Cli({"--watch", "--interval", "5"}));
    ASSERT_TRUE(cli.WaitForOutput("+ appeared ", std::chrono::seconds(10))) << cli.Stderr();
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0);
    const std::string line = cli.Stdout().substr(0, cli.Stdout().find('\n'));
    const json words = ShlexSplit(line);
    ASSERT_TRUE(words.is_array()) << line;
    const std::vector<std::string> expected = {"+",
                                               "appeared",
                                               "host=" + host,
                                               "ip=198.51.100.10",
                                               "product=DS 918",
                                               "vendor=VORN",
                                               "version=4.2-7",
                                               "id=nas-1",
                                               "type=1",
                                               "model=",
                                               "services=",
                                               "found-by=vendor",
                                               "workgroup=",
                                               "page=http://198.51.100.10"};
    std::vector<std::string> got = words.get<std::vector<std::string>>();
    ASSERT_FALSE(got.empty()) << line;
    // Last, when it happened: local time with its offset, ISO 8601.
    EXPECT_THAT(got.back(), testing::MatchesRegex("time=20[0-9][0-9]-[01][0-9]-[0-3][0-9]T"
                                                  "[0-2][0-9]:[0-5][0-9]:[0-6][0-9][+-][0-9][0-9]:"
                                                  "[0-9][0-9]"));
    got.pop_back();
    EXPECT_EQ(got, expected) << line;
}

// A box that answers both the broadcast request (which carries no version)
// and SSDP (which does) is listed with its version, whichever came last.
TEST_F(CliTest, TheVersionABoxSaidIsKept) {
    sims_.push_back(Sim("a", "A", {"ip=198.51.100.10,vendor=VORN,host=nas,version=4.2-7,id=n1"}));
    sims_.push_back(Sim("b", "B", {"ip=203.0.113.10,vendor=VORN,host=nbs,version=5.1,id=n2"}));
    for (int run = 0; run < 3; ++run) {
        Process cli(Cli({"--wait", "2", "--json"}));
        ASSERT_EQ(Run(cli), 0) << cli.Stderr();
        std::map<std::string, std::string> versions;
        for (const json& row : json::parse(cli.Stdout())) {
            versions[row.at("ip").get<std::string>()] = row.at("version").get<std::string>();
        }
        EXPECT_EQ(versions, (std::map<std::string, std::string>{{"198.51.100.10", "4.2-7"},
                                                                {"203.0.113.10", "5.1"}}));
    }
}

// --- UDP port 1900 shared, or its holder named --------------------------------

// A python3 socket on 0.0.0.0:1900, alone or sharing (SO_REUSEADDR), as media
// servers and other finders bind it.
std::unique_ptr<Process> HoldSsdpPort(bool share) {
    auto holder = std::make_unique<Process>(std::vector<std::string>{
        "python3", "-c",
        std::string("import socket, time\n"
                    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n") +
            (share ? "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n" : "") +
            "s.bind(('0.0.0.0', 1900))\n"
            "print('bound', flush=True)\n"
            "time.sleep(60)\n"});
    EXPECT_TRUE(holder->WaitForOutput("bound", std::chrono::seconds(10))) << holder->Stderr();
    return holder;
}

// The ports at which --raw --json lines say the engine heard each address.
std::set<std::pair<std::string, int>> HeardAt(const std::string& out) {
    std::set<std::pair<std::string, int>> heard;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const json value = json::parse(line, nullptr, false);
        if (value.is_object() && value.value("event", "") == "raw") {
            heard.insert({value.at("ip").get<std::string>(), value.at("port").get<int>()});
        }
    }
    return heard;
}

// Searching from every address (the per-address searches go on) and from
// the default one only (the SSDP search moves to the next port).
TEST_F(CliTest, AProgramHoldingTheSsdpPortAloneIsNamedAndTheBoxesAreStillListed) {
    MixedNetwork();
    auto holder = HoldSsdpPort(false);
    const std::string named = "nasfinder-cli: UDP port 1900 is held by python3 (pid " +
                              std::to_string(holder->pid()) +
                              "), which does not share it: announcements of boxes switched on "
                              "later are missed (they are listed at the next search); search "
                              "answers still arrive.";
    for (const std::vector<std::string>& mode :
         {Cli({"--wait", "2", "--json"}), Cli({"--wait", "2", "--json", "--no-multi"})}) {
        SCOPED_TRACE(mode.back());
        Process cli(mode);
        ASSERT_EQ(Run(cli), 0) << cli.Stderr();
        const std::string err = cli.Stderr();
        EXPECT_THAT(err, HasSubstr(named));
        EXPECT_EQ(Occurrences(err, "UDP port 1900"), 1u) << "said once: " << err;
        EXPECT_THAT(err, Not(HasSubstr("is off"))) << "no alarm while the search works";
        EXPECT_EQ(json::parse(cli.Stdout()).size(), 5u) << "the answers still arrive";
    }
}

TEST_F(CliTest, AProgramThatSharesTheSsdpPortSharesIt) {
    sims_.push_back(Sim("a", "A", {DeviceSpec("198.51.100.10", "VORN", "nas", "V4")}));
    auto holder = HoldSsdpPort(true);
    Process cli(Cli({"--wait", "2", "--raw", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    EXPECT_THAT(cli.Stderr(), Not(HasSubstr("1900"))) << "nothing to say";
    EXPECT_TRUE(HeardAt(cli.Stdout()).count({"198.51.100.10", 1900}))
        << "the SSDP worker hears on the port it shares: " << cli.Stdout();
}

}  // namespace
