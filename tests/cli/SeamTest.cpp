// The seam between finding and showing, end to end: a source of the tests'
// own reaches nasfinder-cli through the table of sources alone, with its
// text whole; and a standard output that nobody reads holds up no answer.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "CliFixture.h"

namespace {

using testing::HasSubstr;

// The finder's count of datagrams its sockets dropped for a full buffer.
long RcvbufErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
        }
    }
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;) {
        if (name == "RcvbufErrors") return std::stol(value);
    }
    return -1;
}

// Whether a UDP socket of this network namespace is bound to `port`.
bool UdpPortBound(int port) {
    std::ifstream udp("/proc/net/udp");
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(udp, line);  // the header
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    return false;
}

// 45 characters, accented letters included, and a model longer than the
// engine's 31-byte fields.
const std::string kName = "Mediath\xc3\xa8que de la famille \xc3\xa0 la maison DLNA 01";
const std::string kModel = "Windows Media Connect compatible (MiniDLNA)";

TEST_F(CliTest, ASourceOfTheTestsOwnIsListedWhole) {
    const std::string claims = "198.51.100.77|" + kName + "|" + kModel + "|";
    Process json({NASFINDER_CLI_FAKE, "--sources", "fake", "--json", "--wait", "1"},
                 {"NASFINDER_FAKE_CLAIMS=" + claims});
    ASSERT_EQ(Run(json), 0) << json.Stderr();
    const nlohmann::json rows = nlohmann::json::parse(json.Stdout());
    ASSERT_EQ(rows.size(), 1u) << json.Stdout();
    EXPECT_EQ(rows[0].at("source"), "fake");
    EXPECT_EQ(rows[0].at("sources"), nlohmann::json({"fake"}));
    EXPECT_EQ(rows[0].at("host"), kName);
    EXPECT_EQ(rows[0].at("product"), kModel);

    // A table in a pipe keeps every character; --help names the source.
    Process table({NASFINDER_CLI_FAKE, "--sources", "fake", "--wait", "1"},
                  {"NASFINDER_FAKE_CLAIMS=" + claims, "COLUMNS=200"});
    ASSERT_EQ(Run(table), 0) << table.Stderr();
    EXPECT_THAT(table.Stdout(), HasSubstr(kName));
    EXPECT_THAT(table.Stdout(), HasSubstr(kModel));
    EXPECT_THAT(table.Stdout(), HasSubstr("(Fake)"));
    Process help({NASFINDER_CLI_FAKE, "--help"});
    ASSERT_EQ(Run(help), 0);
    EXPECT_THAT(help.Stdout(), HasSubstr("fake (a source of the tests' own)"));
}

// nasfinder-cli --watch --raw writes into a pipe that nobody reads for 20 s
// while 500 devices announce themselves: the receive threads never wait for
// the output, so no datagram is dropped, and once the pipe is read every
// device is listed.
TEST_F(CliTest, OutputThatNobodyReadsHoldsUpNoAnswer) {
    constexpr int kDevices = 500;
    std::vector<std::string> addresses;
    for (int host = 1; host <= kDevices; ++host) {
        addresses.push_back("198.18." + std::to_string(host / 256) + "." +
                            std::to_string(host % 256) + "/16");
    }
    lab_.AddHost("many", "A", addresses);
    const long before = RcvbufErrors();
    ASSERT_GE(before, 0);
    Process cli({"sh", "-c",
                 std::string("exec ") + NASFINDER_CLI +
                     " --watch --json --raw --vendors-only --interval 60 | (sleep 20; exec cat)"});
    // The devices only announce themselves (four times): the finder must be
    // listening first, however slowly it starts.
    ASSERT_TRUE(
        testsupport::Eventually([] { return UdpPortBound(1900); }, std::chrono::seconds(30)))
        << cli.Stderr();
    auto devices = lab_.StartDevices(
        "many", {"--device", testsupport::DeviceSpec("198.18.0.1", "VORN", "many", "M"), "--count",
                 std::to_string(kDevices), "--answer", "none", "--announce", "ssdp:alive",
                 "--repeat", "4", "--quiet"});
    std::set<std::string> listed;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            listed.clear();
            std::istringstream lines(cli.Stdout());
            for (std::string line; std::getline(lines, line);) {
                if (line.find("\"event\":\"appeared\"") == std::string::npos) continue;
                listed.insert(nlohmann::json::parse(line).at("ip").get<std::string>());
            }
            return listed.size() == kDevices;
        },
        std::chrono::seconds(40)))
        << listed.size() << " listed\n"
        << cli.Stderr();
    EXPECT_EQ(RcvbufErrors(), before) << "no answer was dropped while the output waited";
    cli.Signal(SIGTERM);
    devices->Signal(SIGTERM);
}

}  // namespace
