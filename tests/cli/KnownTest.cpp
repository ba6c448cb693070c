// The memory of boxes end to end: nasfinder-cli remembers what it listed,
// lists it again when it does not answer, wakes it on its own LAN and
// forgets it. The state directory is the network's own (netlab run sets
// XDG_STATE_HOME).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using testing::HasSubstr;

// The finder keeps its remembered boxes in this nasfinder directory. The corrupt-state test writes
// and lists files here directly.
std::string StateDirectory() {
    return std::string(std::getenv("XDG_STATE_HOME")) + "/nasfinder";
}

// The finder host's count of UDP datagrams sent (all of this namespace's).
long UdpSent() {
    // /proc/net/snmp gives each protocol as two lines: a line of column names, then a line of
    // values, both starting with the protocol prefix. The loop reads them as pairs and walks the
    // columns in step. For example, "Udp: InDatagrams NoPorts InErrors OutDatagrams" paired with
    // "Udp: 12 0 0 7" returns 7.
    std::istringstream snmp(testsupport::ReadFile("/proc/net/snmp"));
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value) {
            if (name == "OutDatagrams") return std::stol(value);
        }
    }
    // -1 means no Udp pair or no OutDatagrams column was found. The wake test checks before >= 0,
    // so a missing counter cannot pass as "nothing sent".
    return -1;
}

// Prints each datagram that reaches UDP port 9 in a host as hex, for 2 s.
const char* const kListener = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", 9))
print("ready", flush=True)
end = time.monotonic() + 2
while time.monotonic() < end:
    s.settimeout(max(0.01, end - time.monotonic()))
    try:
        data, peer = s.recvfrom(2048)
    except socket.timeout:
        break
    print("got", data.hex(), flush=True)
)";

// Adds helpers that put one simulated box on LAN B, stop it again and open port-9 listeners.
// StopTheBox acts on sims_.back(), so it has to run before anything else is pushed onto sims_.
class KnownTest : public CliTest {
protected:
    // Vorn's box on LAN B (away from the finder's default route), seen once.
    std::string SeeTheBox(std::string* said = nullptr) {
        // Runs one JSON search and returns the listed MAC. It returns an empty string when the row
        // count or the mac field is wrong, so callers can assert on emptiness. The optional stderr
        // copy lets the corrupt-state test read the warning.
        sims_.push_back(Sim("b", "B", {DeviceSpec("203.0.113.10", "Vorn", "vault", "V4")}));
        Process cli(Cli({"--wait", "1.5", "--json"}));
        EXPECT_EQ(Run(cli), 0) << cli.Stderr();
        if (said != nullptr) *said = cli.Stderr();
        const json rows = json::parse(cli.Stdout());
        EXPECT_EQ(rows.size(), 1u) << cli.Stdout();
        // Returns before rows[0] is read, since at() on an empty array would throw.
        if (rows.size() != 1) return "";
        EXPECT_EQ(rows[0].at("present"), true);
        EXPECT_TRUE(rows[0].at("last_seen").is_string());
        return rows[0].at("mac").is_string() ? rows[0].at("mac").get<std::string>() : "";
    }
    void StopTheBox() {
        // SIGTERM followed by a bounded wait makes sure the box no longer answers, so later
        // --known runs list it as absent.
        sims_.back()->Signal(SIGTERM);
        sims_.back()->Wait(std::chrono::seconds(5));
    }
    std::unique_ptr<Process> Listen(const std::string& host) {
        // Waiting for "ready" means the socket is bound before any wake is sent; datagrams sent
        // earlier would be lost. Each listener exits once its 2 s window is over.
        auto listener = lab_.Start(host, {"python3", "-c", kListener});
        EXPECT_TRUE(listener->WaitForOutput("ready", std::chrono::seconds(5)));
        return listener;
    }
};

TEST_F(KnownTest, ABoxSeenThenStoppedIsListedAbsentWithItsMacUntilForgotten) {
    const std::string mac = SeeTheBox();
    EXPECT_EQ(mac, HostMac("b")) << "the MAC the neighbour table holds after its answer";
    StopTheBox();

    // With the box stopped nothing answers, so the exit status is 1, yet --known still lists the
    // stored entry with every field it last had.
    Process known(Cli({"--wait", "1", "--known", "--json"}));
    EXPECT_EQ(Run(known), 1) << "none answered" << known.Stderr();
    const json rows = json::parse(known.Stdout());
    ASSERT_EQ(rows.size(), 1u) << known.Stdout();
    EXPECT_EQ(rows[0].at("present"), false);
    EXPECT_EQ(rows[0].at("mac"), mac);
    EXPECT_EQ(rows[0].at("ip"), "203.0.113.10");
    EXPECT_EQ(rows[0].at("host"), "vault");
    EXPECT_EQ(rows[0].at("product"), "V4");
    EXPECT_THAT(rows[0].at("last_seen").get<std::string>(),
                testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:]{8}Z"));
    ExpectValidRows(known.Stdout());
    // The table says it below the row.
    Process table(Cli({"--wait", "1", "--known"}));
    Run(table);
    EXPECT_THAT(table.Stdout(), HasSubstr("vault"));
    EXPECT_THAT(table.Stdout(),
                HasSubstr("  absent, last seen " + rows[0].at("last_seen").get<std::string>() +
                          ", MAC " + mac));

    // Forgetting by MAC removes the only entry, so the next --known run prints an empty array and
    // again exits 1.
    Process forget(Cli({"--forget", mac}));
    EXPECT_EQ(Run(forget), 0) << forget.Stderr();
    Process after(Cli({"--wait", "1", "--known", "--json"}));
    EXPECT_EQ(Run(after), 1);
    EXPECT_EQ(json::parse(after.Stdout()), json::array());
}

TEST_F(KnownTest, WakeSendsTheMagicPacketOnTheBoxsLanOnly) {
    // Host a sits on LAN A, so its listener shows whether the wake leaks off the box's own LAN.
    lab_.AddHost("a", "A", {"198.51.100.10"});
    const std::string mac = SeeTheBox();
    ASSERT_FALSE(mac.empty());
    StopTheBox();
    auto onB = Listen("b");
    auto onA = Listen("a");

    // The key is upper case while the stored host is "vault", so the lookup by name must ignore
    // case.
    Process wake(Cli({"--wake", "VAULT"}));
    EXPECT_EQ(Run(wake), 0) << wake.Stderr();
    // The window's wording too (known::SayWake).
    EXPECT_EQ(wake.Stdout(), "Wake-up sent to vault (" + mac + ") on lanB.\n");
    onB->Wait(std::chrono::seconds(5));
    onA->Wait(std::chrono::seconds(5));

    // The Wake-on-LAN payload is six ff bytes followed by the MAC sixteen times, written in hex
    // the way the listener prints it. For aa:bb:cc:dd:ee:ff, the bytes string becomes
    // aabbccddeeff.
    std::string magic = "ffffffffffff";
    std::string bytes = mac;
    bytes.erase(std::remove(bytes.begin(), bytes.end(), ':'), bytes.end());
    for (int i = 0; i < 16; ++i) magic += bytes;
    // Exactly three copies of that payload reach LAN B and no other datagram does; the second
    // check rules out any stray packet.
    EXPECT_EQ(Occurrences(onB->Stdout(), "got " + magic + "\n"), 3u) << onB->Stdout();
    EXPECT_EQ(Occurrences(onB->Stdout(), "got "), 3u) << onB->Stdout();
    EXPECT_EQ(Occurrences(onA->Stdout(), "got "), 0u) << onA->Stdout();
}

// A host on the other LAN answers NetBIOS claiming the remembered box's MAC
// (its name too): the box's entry stays where the system saw it, and every
// way of naming it wakes it there.
TEST_F(KnownTest, AMacClaimFromAnotherLanMovesNeitherTheBoxNorItsWake) {
    const std::string mac = SeeTheBox();
    ASSERT_FALSE(mac.empty());
    StopTheBox();
    // The claimer sits on LAN A, and its lansim NetBIOS answer reports the remembered box's MAC as
    // its own.
    lab_.AddHost("claimer", "A", {"198.51.100.40"});
    sims_.push_back(
        lab_.Start("claimer", {"/usr/bin/python3", LANSIM, "--address", "198.51.100.40",
                               "--netbios", "ok", "--name", "CLAIMER", "--netbios-mac", mac}));
    ASSERT_TRUE(sims_.back()->WaitForOutput("ready", std::chrono::seconds(10)));
    Process search(Cli({"--wait", "2", "--json", "--sources", "netbios"}));
    ASSERT_EQ(Run(search), 0) << search.Stderr();
    const json found = json::parse(search.Stdout());
    ASSERT_EQ(found.size(), 1u) << search.Stdout();
    // The row carries the claimer's MAC taken from the neighbour table, not the MAC its answer
    // claims.
    EXPECT_EQ(found[0].at("mac"), HostMac("claimer")) << "its own, as the system saw it";

    Process known(Cli({"--wait", "1", "--known", "--json", "--sources", "netbios"}));
    Run(known);
    bool listed = false;
    for (const json& row : json::parse(known.Stdout())) {
        if (row.at("mac") != mac) continue;
        listed = true;
        EXPECT_EQ(row.at("ip"), "203.0.113.10");
        EXPECT_EQ(row.at("host"), "vault");
        EXPECT_EQ(row.at("present"), false);
    }
    EXPECT_TRUE(listed) << known.Stdout();
    // Name, MAC and address must each resolve to the stored entry on lanB. New listeners are
    // started for every key because each one exits after its 2 s window.
    for (const std::string& key : {std::string("vault"), mac, std::string("203.0.113.10")}) {
        auto onB = Listen("b");
        auto onA = Listen("claimer");
        Process wake(Cli({"--wake", key}));
        EXPECT_EQ(Run(wake), 0) << key << wake.Stderr();
        EXPECT_THAT(wake.Stdout(), HasSubstr("on lanB")) << key;
        onB->Wait(std::chrono::seconds(5));
        onA->Wait(std::chrono::seconds(5));
        EXPECT_EQ(Occurrences(onB->Stdout(), "got "), 3u) << key;
        EXPECT_EQ(Occurrences(onA->Stdout(), "got "), 0u) << key;
    }
}

TEST_F(KnownTest, WakingABoxNeverSeenIsAUsageErrorAndSendsNothing) {
    SeeTheBox();
    // An address, a MAC and a name that the state holds none of; each must end with status 2.
    for (const char* key : {"203.0.113.99", "02:00:00:00:00:99", "no-such-box"}) {
        // The namespace-wide OutDatagrams count, read before and after, shows that the run sent no
        // datagram at all.
        const long before = UdpSent();
        Process wake(Cli({"--wake", key}));
        EXPECT_EQ(Run(wake), 2) << key;
        EXPECT_THAT(wake.Stderr(), HasSubstr(std::string("no box was ever seen with the address, "
                                                         "MAC address or name '") +
                                             key + "'"));
        EXPECT_EQ(UdpSent(), before) << key;
        EXPECT_GE(before, 0);
    }
}

TEST_F(KnownTest, ACorruptStateFileIsSaidSetAsideAndTheSearchRuns) {
    testsupport::RunCommand({"mkdir", "-p", StateDirectory()});
    // Truncated JSON is written before the first search, so the finder meets an unparseable state
    // file when it loads.
    std::ofstream(StateDirectory() + "/state.json") << "{\"boxes\": [{\"mac\": ";
    std::string said;
    const std::string mac = SeeTheBox(&said);  // the search ran and listed the box
    EXPECT_FALSE(mac.empty());
    // The warning must appear exactly once and name the file's full path.
    EXPECT_EQ(Occurrences(said, StateDirectory() + "/state.json is not valid JSON; it was set "
                                                   "aside as "),
              1u)
        << said;
    std::string listing;
    testsupport::RunCommand({"ls", StateDirectory()}, &listing);
    // The bad file is kept under a suffix of eight digits, T, six digits and Z.
    EXPECT_THAT(listing, testing::ContainsRegex("state\\.json\\.bad-[0-9]{8}T[0-9]{6}Z"));
    // The rewritten state.json holds the newly seen box.
    const std::string state = testsupport::ReadFile(StateDirectory() + "/state.json");
    EXPECT_THAT(state, HasSubstr(mac));
    std::string mode;
    // stat must report mode 600: read and write for the owner only.
    testsupport::RunCommand({"stat", "-c", "%a", StateDirectory() + "/state.json"}, &mode);
    EXPECT_EQ(mode, "600\n");
}

}  // namespace
