// nasfinder-cli end to end: the real program in the finder host of the
// simulated network, with simulated devices of the five vendors and others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace {

using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

TEST_F(CliTest, JsonListsEveryServedDeviceOnBothLansAndNoOther) {
    MixedNetwork();
    Process cli(Cli({"--wait", "2", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    const json list = json::parse(cli.Stdout());
    ASSERT_TRUE(list.is_array());
    std::set<std::string> ips, vendors;
    for (const json& d : list) {
        ips.insert(d.at("ip").get<std::string>());
        vendors.insert(d.at("factory").get<std::string>());
        for (const char* key : {"id", "host", "product", "extra", "version"}) {
            EXPECT_TRUE(d.at(key).is_string()) << key;
        }
        EXPECT_EQ(d.at("type").get<int>(), 1);
    }
    EXPECT_EQ(ips, (std::set<std::string>{"198.51.100.10", "198.51.100.11", "203.0.113.10",
                                          "203.0.113.11", "203.0.113.12"}));
    EXPECT_EQ(vendors, (std::set<std::string>{"VORN", "KESTRA", "TALMO", "ZORVE", "QUAMBER"}));
    // Results only on stdout, and no diagnostics on a user's terminal unless
    // asked for; with --verbose the registry's lines go to stderr.
    EXPECT_EQ(cli.Stderr().find("NewDeviceInfo"), std::string::npos) << cli.Stderr();
    Process verbose(Cli({"--wait", "1", "--json", "--verbose"}));
    ASSERT_EQ(Run(verbose), 0) << verbose.Stderr();
    EXPECT_THAT(verbose.Stderr(), HasSubstr("NewDeviceInfo.factory = ACME"));
    EXPECT_EQ(json::parse(verbose.Stdout()).size(), 5u);
}

// Without --wait the search ends once every source has had its answers,
// with every device listed. (When it ends is the end rule's, tested with a
// fake clock in tests/finder; here only that ending early loses nothing.)
TEST_F(CliTest, SearchWithoutWaitEndsWhenTheNetworkHasAnsweredWithEveryDevice) {
    MixedNetwork();
    Process cli(Cli({"--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    std::set<std::string> ips;
    for (const json& d : json::parse(cli.Stdout())) ips.insert(d.at("ip").get<std::string>());
    EXPECT_EQ(ips, (std::set<std::string>{"198.51.100.10", "198.51.100.11", "203.0.113.10",
                                          "203.0.113.11", "203.0.113.12"}));
}

TEST_F(CliTest, TableIsAlignedWithOneRowPerDevice) {
    MixedNetwork();
    Process cli(Cli({"--wait", "1.5"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    std::istringstream out(cli.Stdout());
    std::string header, row;
    std::getline(out, header);
    EXPECT_THAT(header, testing::MatchesRegex("HOST +IP +PRODUCT +VENDOR +VERSION"));
    const size_t ipColumn = header.find("IP");
    int rows = 0;
    while (std::getline(out, row)) {
        ++rows;
        EXPECT_TRUE(row.compare(ipColumn, 4, "198.") == 0 || row.compare(ipColumn, 4, "203.") == 0)
            << "misaligned: " << row;
    }
    EXPECT_EQ(rows, 5);
}

TEST_F(CliTest, RawShowsEveryDeliveryWithItsPortRefusedVendorsToo) {
    MixedNetwork();
    Process cli(Cli({"--wait", "1", "--raw", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    // JSON lines: every line of standard output is one JSON value.
    std::istringstream out(cli.Stdout());
    std::string line;
    std::set<std::pair<std::string, int>> seen;
    json last;
    while (std::getline(out, line)) {
        last = json::parse(line);
        if (last.is_array()) break;
        EXPECT_EQ(last.at("event"), "raw");
        seen.insert({last.at("factory").get<std::string>(), last.at("port").get<int>()});
    }
    EXPECT_TRUE(last.is_array()) << "the list follows the raw lines, on one line";
    EXPECT_EQ(last.size(), 5u);
    EXPECT_FALSE(std::getline(out, line)) << "nothing after the list: " << line;
    EXPECT_TRUE(seen.count({"ACME", 67})) << "refused vendors show, before the filter";
    EXPECT_TRUE(seen.count({"VORNX", 1550}));
    EXPECT_TRUE(seen.count({"Vorn", 1900})) << "as the device sent it, not upper-cased";
    EXPECT_TRUE(seen.count({"Vorn", 1530}));
}

TEST_F(CliTest, ExitStatusAndUsage) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* stderrHas;
    } rows[] = {
        {{"--wait", "0.3"}, 1, "No storage devices found."},
        {{"--bogus"}, 2, "nasfinder-cli: unrecognised option '--bogus'"},
        {{"--wait", "soon"}, 2, "for option '--wait' is invalid"},
        {{"--wait", "-1"}, 2, "--wait takes a number of seconds"},
        {{"--wait", "nan"}, 2, "--wait takes a number of seconds"},
        {{"--interval", "0"}, 2, "--interval takes"},
        {{"--interval", "5"}, 2, "--interval needs --watch"},
        {{"--json", "--interval", "5", "--wait", "1"}, 2, "--interval needs --watch"},
        {{"--log", "/nonexistent/dir"}, 2, "--log needs an existing directory"},
        {{"--target", "198.19.0.0/21"}, 2, "the prefix must be from /22"},
        {{"--target", "198.19.0.0/33"}, 2, "the prefix must be from /22"},
        {{"--target", "127.0.0.1"}, 2, "needs an IPv4 address"},
        {{"--target", "nas.local"}, 2, "needs an IPv4 address"},
        {{"--target", "198.19.0.1", "--target", "224.0.0.1/24"}, 2, "'224.0.0.1/24'"},
        {{"--target", std::string(100000, '7')}, 2, "777... (100"},
        {{"--target", "x\x1b]0;t\x07"}, 2, "x\\x1b]0;t\\x07"},
        {{"--sources", "wsd,smb"}, 2, "--sources: unknown source 'smb' (choose from vendor,"},
        {{"--sources", "x\x1b[2J"}, 2, "unknown source 'x\\x1b[2J'"},
        {{"--sources", "wsd", "--vendors-only"}, 2, "cannot be combined"},
        {{"--wake", "198.51.100.7", "--forget", "198.51.100.7"}, 2, "cannot be combined"},
        {{"--known", "--wake", "198.51.100.7"}, 2, "cannot be combined"},
        {{"--wake", ""}, 2, "--wake needs the address, MAC address or name"},
        {{"--forget", "198.51.100.7"},
         2,
         "no box was ever seen with the address, MAC address or name"},
        {{"--details", "--watch"}, 2, "--details cannot be combined with --watch"},
        {{"extra"}, 2, "nasfinder-cli: unexpected argument 'extra'"},
        {{"--json", "x", "y"}, 2, "unexpected argument 'x'"},
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"-V"}, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.back().substr(0, 40));
        Process cli(Cli(row.args));
        EXPECT_EQ(Run(cli), row.status);
        EXPECT_THAT(cli.Stderr(), HasSubstr(row.stderrHas));
        if (row.status == 2) {
            EXPECT_THAT(cli.Stderr(),
                        EndsWith("\nTry 'nasfinder-cli --help' for more information.\n"));
            EXPECT_EQ(Occurrences(cli.Stderr(), "\n"), 2u) << "two lines, not the whole help";
            EXPECT_LT(cli.Stderr().find('\n'), 400u) << "what was typed is cut";
        }
        if (row.args[0] == "-h") {
            EXPECT_THAT(cli.Stdout(), HasSubstr("Usage: nasfinder-cli"));
        }
        if (row.args[0] == "-V") {
            EXPECT_THAT(cli.Stdout(), HasSubstr("nasfinder-cli 1.0.0\nCopyright (c) 2026"));
            EXPECT_THAT(cli.Stdout(), HasSubstr("License: MIT"));
        }
        if (row.status == 1) {
            EXPECT_EQ(cli.Stdout(), "") << "nothing but results on stdout";
        }
    }
    Process empty(Cli({"--wait", "0.3", "--json"}));
    EXPECT_EQ(Run(empty), 1);
    EXPECT_EQ(json::parse(empty.Stdout()), json::array());
}

// UDP datagrams this network namespace has sent.
long long UdpOut() {
    std::ifstream snmp("/proc/self/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Udp:", 0) != 0) continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        while (names >> name && numbers >> number) {
            if (name == "OutDatagrams") return std::stoll(number);
        }
    }
    return -1;
}

// A stray word is a usage error found before anything is opened: no search
// leaves, not even one datagram.
TEST_F(CliTest, StrayWordSendsNothing) {
    MixedNetwork();
    const long long before = UdpOut();
    ASSERT_GE(before, 0);
    Process cli(Cli({"extra"}));
    EXPECT_EQ(Run(cli), 2);
    EXPECT_EQ(UdpOut(), before);
    Process search(Cli({"--wait", "0.3"}));
    Run(search);
    EXPECT_GT(UdpOut(), before) << "the counter does count a search";
}

// Ctrl-C during a one-shot search: what was found so far is printed, and the
// status is 130.
TEST_F(CliTest, InterruptedSearchPrintsWhatWasFound) {
    MixedNetwork();
    Process cli(Cli({"--wait", "30", "--json"}));
    // Both device hosts have had the search (however slowly the program
    // started, under a sanitizer), and their answers have had time to land.
    for (const auto& sim : sims_) {
        ASSERT_TRUE(sim->WaitForOutput("request ssdp", std::chrono::seconds(20)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(std::chrono::seconds(5)), 130);
    EXPECT_EQ(json::parse(cli.Stdout()).size(), 5u) << cli.Stdout();
}

TEST_F(CliTest, HostileTextIsEscapedOnTheTerminalAndValidInJson) {
    // ESC [ 3 1 m, a BEL, and a byte that is not UTF-8, next to real UTF-8.
    sims_.push_back(
        Sim("a", "A", {"ip=198.51.100.10,vendor=VORN,host=x%1b[31m%07y%ff,product=Ger%C3%A4t"}));
    Process table(Cli({"--wait", "0.5"}));
    ASSERT_EQ(Run(table), 0);
    EXPECT_THAT(table.Stdout(), HasSubstr("x\\x1b[31m\\x07y\\xff"));
    EXPECT_THAT(table.Stdout(), HasSubstr("Ger\xC3\xA4t"));
    EXPECT_EQ(table.Stdout().find('\x1b'), std::string::npos);

    Process js(Cli({"--wait", "0.5", "--json"}));
    ASSERT_EQ(Run(js), 0);
    const json list = json::parse(js.Stdout());  // throws on invalid UTF-8
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("host"), "x\x1b[31m\x07y\xEF\xBF\xBD");
    EXPECT_EQ(list[0].at("product"), "Ger\xC3\xA4t");
}

// Valid UTF-8 without a byte or code point that a terminal acts on: C0 but
// LF and CR, DEL, and C1 (U+0080..U+009F).
testing::AssertionResult TerminalSafe(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto b = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
            if ((b & 0xC0) != 0x80) len = 0;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        const bool control = (cp < 0x20 && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F);
        if (len == 0 || control) {
            return testing::AssertionFailure()
                   << "byte " << static_cast<int>(c) << " at " << i << ": " << text.substr(i, 40);
        }
        i += len;
    }
    return testing::AssertionSuccess();
}

TEST_F(CliTest, HostileTextNeverReachesStandardErrorOrTheLogRaw) {
    // A title write, a colour that upper-casing turns into delete-lines, a CR,
    // a C1 CSI raw and UTF-8-encoded, and a byte that is never UTF-8.
    const std::string hostile = "x%1b]0;owned%07%1b[31m%0dy%9b%c2%9b%ff";
    sims_.push_back(Sim("a", "A",
                        {"ip=198.51.100.10,id=" + hostile + ",vendor=" + hostile +
                         ",host=" + hostile + ",product=" + hostile}));
    TempDir dir;
    Process cli(Cli({"--wait", "1", "--raw", "--verbose", "--log", dir.path()}));
    ASSERT_EQ(Run(cli), 1) << "an unknown vendor is not listed";
    EXPECT_THAT(cli.Stderr(), HasSubstr("NewDeviceInfo.factory = X\\x1b]0;OWNED\\x07"));
    EXPECT_THAT(cli.Stderr(), HasSubstr("Find Device ID : x\\x1b]0;owned"));
    EXPECT_TRUE(TerminalSafe(cli.Stderr()));
    EXPECT_TRUE(TerminalSafe(cli.Stdout()));
    const std::string log = dir.LogText();
    EXPECT_THAT(log, HasSubstr("Find Device ID : x\\x1b]0;owned"));
    EXPECT_TRUE(TerminalSafe(log));
}

TEST_F(CliTest, LogStopsAtItsCapUnderAFloodAndStaysOffTheTerminal) {
    sims_.push_back(
        Sim("a", "A", {DeviceSpec("198.51.100.10", "VORN", "flood", "F")}, {"--repeat", "300"}));
    TempDir dir;
    Process cli(Cli({"--wait", "1.5", "--log", dir.path()}), {"NASFINDER_LOG_MAX_BYTES=20000"});
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    const std::string log = dir.LogText();
    EXPECT_LE(log.size(), 20000u);
    EXPECT_THAT(log, testing::EndsWith("------Log Full-------\r\n"));
    EXPECT_EQ(cli.Stderr().find("SendThread"), std::string::npos)
        << "no log copy on the terminal without --verbose";
}

TEST_F(CliTest, UnwritableLogIsReportedOnceAndTheSearchGoesOn) {
    MixedNetwork();
    TempDir dir;
    // Today's file name taken by a directory: even root cannot write it.
    std::string today;
    testsupport::RunCommand({"date", "+%Y-%m-%d"}, &today);
    today.pop_back();
    testsupport::RunCommand({"mkdir", dir.path() + "/" + today + "-SearchDeviceLog.txt"});
    Process cli(Cli({"--wait", "1", "--json", "--log", dir.path()}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    const std::string err = cli.Stderr();
    const std::string said = "nasfinder-cli: Cannot write the diagnostic log in " + dir.path() +
                             "/: Is a directory; searching without the log.";
    EXPECT_THAT(err, HasSubstr(said));
    EXPECT_EQ(err.find(said), err.rfind(said)) << "once";
    EXPECT_EQ(json::parse(cli.Stdout()).size(), 5u);
}

// One lost answer (the device leaves one search unanswered) is no reason to
// report it gone: --watch waits for two missed searches in a row.
TEST_F(CliTest, WatchRidesOutOneLostAnswer) {
    auto flaky = Sim("a", "A", {DeviceSpec("198.51.100.10", "VORN", "flaky", "L")},
                     {"--answer", "broadcast", "--announce", "", "--skip-broadcast", "3",
                      "--skip-broadcast", "6"});
    Process cli(Cli({"--watch", "--interval", "0.5"}));
    ASSERT_TRUE(cli.WaitForOutput("+ appeared host=flaky", std::chrono::seconds(5)));
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return Occurrences(flaky->Stdout(), "request broadcast from") >= 8; },
        std::chrono::seconds(10)));
    EXPECT_THAT(flaky->Stdout(), HasSubstr("left unanswered"));
    EXPECT_THAT(cli.Stdout(), Not(HasSubstr("disappeared"))) << "no false alarm";
    EXPECT_EQ(Occurrences(cli.Stdout(), "appeared host=flaky"), 1u);
    flaky->Signal(SIGKILL);
    EXPECT_TRUE(cli.WaitForOutput("- disappeared host=flaky", std::chrono::seconds(5)));
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0);
}

TEST_F(CliTest, WatchReportsByebyeAndAgeingAndStopsCleanlyOnSigterm) {
    auto leaving = Sim("a", "A", {DeviceSpec("198.51.100.10", "VORN", "leaving", "L")});
    auto silent = Sim("b", "B", {DeviceSpec("203.0.113.10", "TALMO", "silent", "S")});
    char tmpl[] = "/tmp/cliwatch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Process cli(Cli({"--watch", "--interval", "0.5", "--log", tmpl}));
    ASSERT_TRUE(cli.WaitForOutput("+ appeared host=leaving", std::chrono::seconds(5)))
        << cli.Stdout();
    ASSERT_TRUE(cli.WaitForOutput("+ appeared host=silent", std::chrono::seconds(5)));

    leaving->Signal(SIGTERM);  // ssdp:byebye
    EXPECT_TRUE(cli.WaitForOutput("- disappeared host=leaving", std::chrono::seconds(5)));
    silent->Signal(SIGKILL);  // no goodbye: two ageing passes later it is gone
    EXPECT_TRUE(cli.WaitForOutput("- disappeared host=silent", std::chrono::seconds(8)));

    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(std::chrono::seconds(5)), 0);
    std::string log;
    testsupport::RunCommand({"sh", "-c", std::string("cat ") + tmpl + "/*SearchDeviceLog.txt"},
                            &log);
    EXPECT_THAT(log, HasSubstr("------Exit Log System-------")) << "the engine was stopped";
    testsupport::RunCommand({"rm", "-rf", tmpl});
}

TEST_F(CliTest, MethodThatCannotStartIsReportedOnceWithTheRemedy) {
    MixedNetwork();
    // An ordinary user may not bind port 67.
    const auto nobody = testsupport::AsNobody(NASFINDER_CLI, {"--wait", "1", "--json"});
    Process cli(nobody.argv, nobody.env);
    const int status = Run(cli);
    const std::string err = cli.Stderr();
    EXPECT_THAT(err, HasSubstr("some storage devices may be missing: the broadcast search is off, "
                               "UDP port 67"));
    EXPECT_THAT(err, HasSubstr("sudo setcap cap_net_bind_service=+ep " + nobody.argv[8]))
        << "the remedy names the running program";
    EXPECT_EQ(err.find("broadcast search is off"), err.rfind("broadcast search is off")) << "once";
    ASSERT_EQ(status, 0) << "SSDP still finds the devices";
    EXPECT_EQ(json::parse(cli.Stdout()).size(), 5u);
}

// Completeness, not speed: a thousand devices, each with its own address,
// answer one search at the same instant (one sendmmsg burst) by one protocol,
// so that every device is heard exactly once per socket: a receive buffer
// that holds fewer answers loses devices. Every one of them is listed.
class BurstTest : public CliTest, public testing::WithParamInterface<const char*> {};

TEST_P(BurstTest, ThousandDevicesAnsweringAtOnceAreAllListed) {
    constexpr int kDevices = 1000;
    std::vector<std::string> addresses;
    for (int k = 0; k < kDevices; ++k) {
        const int host = 1 + k;  // 198.18.0.1 onwards, as devicesim numbers its clones
        addresses.push_back("198.18." + std::to_string(host / 256) + "." +
                            std::to_string(host % 256) + "/16");
    }
    lab_.AddHost("many", "A", addresses);
    auto sim = lab_.StartDevices(
        "many", {"--device", DeviceSpec("198.18.0.1", "VORN", "nas", "V4", "burst"), "--count",
                 std::to_string(kDevices), "--answer", GetParam(), "--announce", "", "--burst"});
    Process cli(Cli({"--wait", "3", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    const json list = json::parse(cli.Stdout());
    std::set<std::string> listed;
    for (const json& device : list) listed.insert(device.at("ip").get<std::string>());
    EXPECT_EQ(listed.size(), static_cast<size_t>(kDevices)) << sim->Stdout();
    EXPECT_EQ(list.size(), listed.size()) << "one entry per address";
    EXPECT_THAT(sim->Stdout(), HasSubstr("sent 1000 ")) << "the burst left in full";
    EXPECT_THAT(sim->Stdout(), Not(ContainsRegex("errors=[1-9]")));
}

INSTANTIATE_TEST_SUITE_P(EachProtocol, BurstTest, testing::Values("broadcast", "ssdp"));

// --- every LAN, and targets behind a router ----------------------------------

// The addresses that --raw --json lines delivered, with their ports.
std::set<std::pair<std::string, int>> RawDeliveries(const std::string& out) {
    std::set<std::pair<std::string, int>> seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const json value = json::parse(line);
        if (value.is_object() && value.value("event", "") == "raw") {
            seen.insert({value.at("ip").get<std::string>(), value.at("port").get<int>()});
        }
    }
    return seen;
}

// A flood of announcements from more addresses than the list holds: the list
// stops at its bound and says so once, and a real device that answers the
// search is listed all the same.
TEST_F(CliTest, FloodOfAnnouncementsFillsTheListButTheRealDeviceIsListed) {
    constexpr int kFlood = 5000;  // past the 4,096 the list holds
    std::vector<std::string> addresses;
    for (int host = 1; host <= kFlood; ++host) {
        addresses.push_back("198.18." + std::to_string(host / 256) + "." +
                            std::to_string(host % 256) + "/16");
    }
    lab_.AddHost("flood", "A", addresses);
    Process cli(Cli({"--watch", "--interval", "1", "--json", "--vendors-only"}));
    auto flood = lab_.StartDevices(
        "flood", {"--device", DeviceSpec("198.18.0.1", "VORN", "fake", "F"), "--count",
                  std::to_string(kFlood), "--answer", "none", "--announce", "ssdp:alive"});
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return cli.Stderr().find("the list is full") != std::string::npos; },
        std::chrono::seconds(20)))
        << cli.Stderr();
    sims_.push_back(Sim("real", "B", {DeviceSpec("203.0.113.10", "KESTRA", "real-nas", "K2")},
                        {"--answer", "broadcast", "--announce", ""}));
    EXPECT_TRUE(cli.WaitForOutput("\"host\":\"real-nas\"", std::chrono::seconds(10)));
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0);
    EXPECT_EQ(Occurrences(cli.Stderr(), "the list is full (4096 devices)"), 1u) << "said once";
    size_t appeared = 0;
    std::istringstream lines(cli.Stdout());
    for (std::string line; std::getline(lines, line);) {
        appeared += line.find("\"event\":\"appeared\"") != std::string::npos;
    }
    EXPECT_LE(appeared, 4096u + 1u) << "never more rows than the bound";
}

// A device that answers only the broadcast protocol, on the second LAN and
// with an address outside that LAN's subnet: found by default, not when the
// broadcast is kept to the default route's LAN.
TEST_F(CliTest, BroadcastOnlyDevicesOnTheSecondLanAreFoundByDefault) {
    sims_.push_back(Sim("b", "B", {DeviceSpec("203.0.113.10", "VORN", "b-only", "V4")},
                        {"--answer", "broadcast", "--announce", ""}));
    lab_.AddHost("odd", "B", {"198.18.250.7/24"});
    sims_.push_back(
        lab_.StartDevices("odd", {"--device", DeviceSpec("198.18.250.7", "KESTRA", "odd", "K"),
                                  "--answer", "broadcast", "--announce", ""}));
    Process narrow(Cli({"--wait", "1", "--json", "--no-every-lan"}));
    EXPECT_EQ(Run(narrow), 1) << narrow.Stderr();
    for (const auto& sim : sims_) {
        EXPECT_THAT(sim->Stdout(), Not(HasSubstr("request broadcast"))) << "LAN B heard nothing";
    }

    Process cli(Cli({"--wait", "1", "--json"}));
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    std::set<std::string> listed;
    for (const json& d : json::parse(cli.Stdout())) listed.insert(d.at("ip").get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string>{"203.0.113.10", "198.18.250.7"}));
    for (const auto& sim : sims_) {
        EXPECT_EQ(Occurrences(sim->Stdout(), "request broadcast from 203.0.113.1:67"), 1u)
            << "one request, from LAN B's own address";
    }
}

// A device on a LAN behind a router: only a target reaches it, by both
// protocols, whether the target names its address or its subnet.
TEST_F(CliTest, TargetReachesADeviceBehindARouterByBothProtocols) {
    lab_.AddRouter();
    sims_.push_back(
        Sim("c", "C", {DeviceSpec("198.19.0.20", "TALMO", "branch", "T1")}, {"--announce", ""}));
    Process none(Cli({"--wait", "1", "--raw", "--json"}));
    Run(none);
    EXPECT_EQ(RawDeliveries(none.Stdout()).size(), 0u) << "no target, no answer from LAN C";

    for (const char* target : {"198.19.0.20", "198.19.0.0/24"}) {
        SCOPED_TRACE(target);
        Process cli(Cli({"--wait", "1.5", "--raw", "--json", "--target", target}));
        ASSERT_EQ(Run(cli), 0) << cli.Stderr();
        const auto seen = RawDeliveries(cli.Stdout());
        EXPECT_TRUE(seen.count({"198.19.0.20", 67})) << "the 148-byte request";
        EXPECT_TRUE(seen.count({"198.19.0.20", 1900})) << "the unicast M-SEARCH";
    }
}

// A /24 target is 253 hosts behind the router: their requests arrive no
// faster than about 2,000 datagrams a second.
// The request and M-SEARCH times (ms) a stamping devicesim reported, in time
// order: when each datagram reached the host, by the kernel's stamp, not when
// the simulator got round to reading it (it reads its two sockets in turn).
std::vector<long long> RequestTimes(const std::string& out) {
    std::vector<long long> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t t = line.find(" t=");
        if (line.rfind("request ", 0) == 0 && t != std::string::npos) {
            times.push_back(std::stoll(line.substr(t + 3)));
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The most datagrams in any window of `ms` milliseconds.
size_t Busiest(const std::vector<long long>& times, long long ms) {
    size_t busiest = 0;
    for (size_t i = 0, j = 0; i < times.size(); ++i) {
        while (times[i] - times[j] >= ms) ++j;
        busiest = std::max(busiest, i - j + 1);
    }
    return busiest;
}

// Now on the clock of the simulator's stamps (CLOCK_REALTIME), in ms.
long long StampClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 253 hosts behind the router get both searches at 2,000 datagrams a second;
// stopped in the middle of the sweep (Ctrl-Z, a busy machine), the sweep
// goes on at the same pace and never catches up.
//
// Nothing here depends on how fast the machine is: the program runs until
// every host got both searches (a loaded machine only makes the sweep take
// longer, as it should), and the pace is read from the datagrams' arrival
// stamps.
class SweepPaceTest : public CliTest, public testing::WithParamInterface<bool> {};

TEST_P(SweepPaceTest, TargetSweepKeepsItsPace) {
    const bool stall = GetParam();
    constexpr auto kPatience = std::chrono::seconds(60);
    lab_.AddRouter();
    std::vector<std::string> addresses;
    for (int host = 2; host <= 254; ++host) {
        addresses.push_back("198.19.0." + std::to_string(host));
    }
    lab_.AddHost("c", "C", addresses);
    auto sim = lab_.StartDevices(
        "c", {"--device", DeviceSpec("198.19.0.2", "VORN", "c", "V"), "--announce", "", "--stamp"});
    // Waits far longer than any sweep takes; interrupted once the sweep is
    // done, so that a slow sweep is never cut short by the end of the wait.
    Process cli(Cli({"--wait", "600", "--json", "--target", "198.19.0.0/24"}));
    long long stoppedAt = 0, continuedAt = 0;
    if (stall) {
        // Once the sweep has begun (the program may start slowly under a
        // sanitizer): the rest of it follows the stop.
        ASSERT_TRUE(sim->WaitForOutput("request ", kPatience));
        cli.Signal(SIGSTOP);
        // Both read while the program is stopped: it sent nothing between them.
        stoppedAt = StampClockMs();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continuedAt = StampClockMs();
        cli.Signal(SIGCONT);
    }
    const bool all = testsupport::Eventually(
        [&] { return Occurrences(sim->Stdout(), "request ") >= 2 * addresses.size(); }, kPatience);
    cli.Signal(SIGINT);
    ASSERT_EQ(Run(cli), 128 + SIGINT) << cli.Stderr();
    ASSERT_TRUE(all) << "every host got the request and the M-SEARCH";
    const std::vector<long long> times = RequestTimes(sim->Stdout());
    ASSERT_EQ(times.size(), 2 * addresses.size());
    // Any 100 ms holds at most 200 datagrams at 2,000 a second; allow for
    // the edges of the window and the scheduler.
    EXPECT_LE(Busiest(times, 100), 260u);
    EXPECT_LE(Busiest(times, 1000), 2100u);
    if (stall) {
        std::vector<long long> after;
        std::copy_if(times.begin(), times.end(), std::back_inserter(after),
                     [&](long long t) { return t >= continuedAt; });
        ASSERT_GE(after.size(), 50u) << "the sweep was stopped in its middle";
        long long longestGap = 0;
        for (size_t i = 1; i < times.size(); ++i) {
            longestGap = std::max(longestGap, times[i] - times[i - 1]);
        }
        // Allowing for a stamp taken a little after its datagram left.
        EXPECT_GE(longestGap, continuedAt - stoppedAt - 200) << "nothing left while stopped";
        // At 2,000 a second, n datagrams take (n - 1) / 2 ms; a fifth less for
        // the stamps' jitter and whole milliseconds.
        const double paced = static_cast<double>(after.size() - 1) / 2;
        EXPECT_GE(static_cast<double>(after.back() - after.front()), 0.8 * paced - 2)
            << "not made up for afterwards: the rest of the sweep kept its pace";
    } else {
        EXPECT_GE(times.back() - times.front(), 200) << "506 datagrams take a quarter second";
    }
}

INSTANTIATE_TEST_SUITE_P(UndisturbedOrStopped, SweepPaceTest, testing::Bool());

// --- storage of other makers (DNS-SD through avahi) -------------------------

// Real avahi daemons: one in the finder (both LANs), one in each device host.
class MdnsTest : public CliTest {
protected:
    void SetUp() override {
        REQUIRE_TOOLS("dbus-daemon", "avahi-daemon", "avahi-publish");
        finderBus_ = lab_.StartAvahi("finder", "lanA,lanB");
    }
    // A device host with its own avahi daemon; returns its bus.
    std::string AvahiHost(const std::string& host, const std::string& lan, const std::string& ip) {
        lab_.AddHost(host, lan, {ip});
        return lab_.StartAvahi(host, "eth0");
    }
    std::vector<std::string> Env() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + finderBus_}; }
    std::string finderBus_;
    std::vector<std::unique_ptr<Process>> publishers_;
};

// Another maker's box announcing SMB and AFP is one row with its address,
// name and model; a vendor device that also announces SMB keeps its vendor
// row; a hostile service name never reaches the terminal raw.
TEST_F(MdnsTest, OtherMakersAreListedOnceAndTheVendorsRowWins) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445", "model=DS-918"}));
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_afpovertcp._tcp", "548"}));
    const std::string vorn = AvahiHost("vorn", "B", "203.0.113.10");
    sims_.push_back(lab_.StartDevices(
        "vorn", {"--device", DeviceSpec("203.0.113.10", "VORN", "vorn-b", "V4")}));
    publishers_.push_back(lab_.Publish("vorn", vorn, {"-s", "vorn share", "_smb._tcp", "445"}));
    const std::string evil = AvahiHost("evil", "A", "198.51.100.41");
    publishers_.push_back(lab_.Publish(
        "evil", evil, {"-s", "box\x1b[31m\x07", "_nfs._tcp", "2049", "model=M\x1b]0;t\x07"}));

    Process cli(Cli({"--wait", "2", "--json"}), Env());
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    // Vendor and DNS-SD rows alike fit the documented schema.
    ExpectValidRows(cli.Stdout());
    std::map<std::string, json> byIp;
    for (const json& row : json::parse(cli.Stdout())) byIp[row.at("ip").get<std::string>()] = row;
    ASSERT_EQ(byIp.size(), 3u) << cli.Stdout();
    const json& o = byIp["198.51.100.40"];
    EXPECT_EQ(o.at("source"), "mdns");
    EXPECT_EQ(o.at("host"), "Office NAS");
    EXPECT_EQ(o.at("model"), "DS-918");
    EXPECT_EQ(o.at("host_name"), "office-" + std::string(std::getenv("NETLAB_ID")) + ".local");
    EXPECT_EQ(o.at("services"), json::parse(R"([{"type": "_afpovertcp._tcp", "port": 548},
                                                 {"type": "_smb._tcp", "port": 445}])"))
        << "one row, both types, with their ports";
    EXPECT_EQ(byIp["203.0.113.10"].at("source"), "vendor");
    EXPECT_EQ(byIp["203.0.113.10"].at("host"), "vorn-b") << "the vendor's data wins";
    EXPECT_THAT(cli.Stderr(), Not(HasSubstr("mDNS"))) << "avahi is there: nothing to say";

    Process table(Cli({"--wait", "2"}), Env());
    ASSERT_EQ(Run(table), 0);
    EXPECT_THAT(table.Stdout(), HasSubstr("Office NAS"));
    EXPECT_THAT(table.Stdout(), HasSubstr("box\\x1b[31m\\x07"));
    EXPECT_EQ(table.Stdout().find('\x1b'), std::string::npos) << "no raw escape on the terminal";
    EXPECT_EQ(table.Stdout().find('\x07'), std::string::npos);
}

// A box that announces its web administration with DNS-SD (_http._tcp on
// port 5000, TXT path) opens there; a host that announces only a web page
// (a printer, a router) is no storage and gets no row.
TEST_F(MdnsTest, TheWebServiceAnnouncedNamesTheRowsPage) {
    const std::string office = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", office, {"-s", "Office NAS", "_smb._tcp", "445"}));
    publishers_.push_back(
        lab_.Publish("office", office, {"-s", "Office NAS", "_http._tcp", "5000", "path=/nas/"}));
    const std::string printer = AvahiHost("printer", "B", "203.0.113.41");
    publishers_.push_back(lab_.Publish("printer", printer, {"-s", "Printer", "_http._tcp", "80"}));
    Process cli(Cli({"--wait", "3", "--json", "--sources", "mdns"}), Env());
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    const json rows = json::parse(cli.Stdout());
    ASSERT_EQ(rows.size(), 1u) << cli.Stdout();
    EXPECT_EQ(rows[0].at("ip"), "198.51.100.40");
    EXPECT_EQ(rows[0].at("url"), "http://198.51.100.40:5000/nas/");
    EXPECT_EQ(rows[0].at("services"), json::parse(R"([{"type": "_smb._tcp", "port": 445}])"));
}

// --watch reports an mDNS box appearing, and disappearing once its daemon
// stops (and says goodbye).
TEST_F(MdnsTest, WatchSeesABoxComeAndGo) {
    const std::string bus = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", bus, {"-s", "Office NAS", "_smb._tcp", "445"}));
    Process cli(Cli({"--watch", "--json"}), Env());
    ASSERT_TRUE(cli.WaitForOutput("\"appeared\"", std::chrono::seconds(10))) << cli.Stderr();
    EXPECT_THAT(cli.Stdout(), HasSubstr("\"source\":\"mdns\""));
    lab_.StopAvahi("office");
    EXPECT_TRUE(cli.WaitForOutput("\"disappeared\"", std::chrono::seconds(8))) << cli.Stdout();
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

// A box that moves to another address (DHCP gave it a new one) is followed:
// its row leaves the old address and appears at the new one.
TEST_F(MdnsTest, BoxThatMovesToAnotherAddressIsFollowed) {
    const std::string bus = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", bus, {"-s", "Office NAS", "_smb._tcp", "445"}));
    Process cli(Cli({"--watch", "--json", "--interval", "1"}), Env());
    ASSERT_TRUE(cli.WaitForOutput("\"ip\":\"198.51.100.40\"", std::chrono::seconds(10)))
        << cli.Stderr();
    // The new address first; the old one goes without taking the new one
    // with it (promote_secondaries), so the service itself never leaves.
    ASSERT_EQ(lab_.Exec("office", {"sysctl", "-qw", "net.ipv4.conf.eth0.promote_secondaries=1"}),
              0);
    ASSERT_EQ(lab_.Exec("office", {"ip", "addr", "add", "198.51.100.42/24", "dev", "eth0"}), 0);
    ASSERT_EQ(lab_.Exec("office", {"ip", "addr", "del", "198.51.100.40/24", "dev", "eth0"}), 0);
    EXPECT_TRUE(cli.WaitForOutput("\"ip\":\"198.51.100.42\"", std::chrono::seconds(15)))
        << cli.Stdout();
    EXPECT_TRUE(cli.WaitForOutput("\"disappeared\"", std::chrono::seconds(5))) << cli.Stdout();
    EXPECT_THAT(cli.Stdout(), ContainsRegex("disappeared.*198\\.51\\.100\\.40"));
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

// The finder's avahi daemon goes away and comes back: --watch says so once
// each way and reports none of its boxes gone, since none of them left.
TEST_F(MdnsTest, WatchKeepsTheBoxesWhileAvahiIsAway) {
    const std::string bus = AvahiHost("office", "A", "198.51.100.40");
    publishers_.push_back(lab_.Publish("office", bus, {"-s", "Office NAS", "_smb._tcp", "445"}));
    Process cli(Cli({"--watch", "--json", "--interval", "0.5"}), Env());
    ASSERT_TRUE(cli.WaitForOutput("\"appeared\"", std::chrono::seconds(10))) << cli.Stderr();
    lab_.StopAvahi("finder");
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return cli.Stderr().find("DNS-SD is asked directly") != std::string::npos; },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // four search cycles
    EXPECT_THAT(cli.Stdout(), Not(HasSubstr("\"disappeared\"")))
        << "the box did not leave" << cli.Stderr();
    lab_.StartAvahi("finder", "lanA,lanB");
    ASSERT_TRUE(
        testsupport::Eventually([&] { return cli.Stderr().find("is back") != std::string::npos; },
                                std::chrono::seconds(15)))
        << cli.Stderr();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(Occurrences(cli.Stdout(), "\"appeared\""), 1u) << cli.Stdout();
    EXPECT_THAT(cli.Stdout(), Not(HasSubstr("\"disappeared\"")));
    EXPECT_EQ(Occurrences(cli.Stderr(), "DNS-SD is asked directly"), 1u) << "once";
    EXPECT_EQ(Occurrences(cli.Stderr(), "the DNS-SD search is back"), 1u) << "once";
    cli.Signal(SIGTERM);
    EXPECT_EQ(Run(cli), 0) << cli.Stderr();
}

// Without a daemon to ask, the vendor devices are still listed and the
// terminal says once that DNS-SD is asked directly, and why.
TEST_F(CliTest, WithoutAvahiTheVendorsAreListedAndTheUserIsToldOnce) {
    MixedNetwork();
    Process cli(Cli({"--wait", "1", "--json"}),
                {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    ASSERT_EQ(Run(cli), 0) << cli.Stderr();
    EXPECT_EQ(json::parse(cli.Stdout()).size(), 5u);
    const std::string err = cli.Stderr();
    EXPECT_THAT(err, HasSubstr("DNS-SD is asked directly because the avahi daemon is not "
                               "running ("));
    EXPECT_EQ(Occurrences(err, "DNS-SD is asked directly"), 1u) << "once";
    EXPECT_THAT(err, Not(HasSubstr("search is back"))) << "the end of a search is no return";

    Process quiet(Cli({"--wait", "1", "--json", "--vendors-only"}),
                  {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    ASSERT_EQ(Run(quiet), 0);
    EXPECT_THAT(quiet.Stderr(), Not(HasSubstr("DNS-SD"))) << "not asked for, not mentioned";
}

}  // namespace
