// Rows to remembered boxes and back, and the wake-up packet's bytes and way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "known/Boxes.h"
#include "known/Wake.h"

namespace {

using finder::Row;
using known::Entry;

// Builds a row whose host, url and share are all made from the address. The absent rows rebuilt
// later can then be checked against "host-" + ip and the like. The mac defaults to empty, meaning
// the row claims no MAC of its own.
Row Found(const std::string& ip, const std::string& mac = "") {
    Row r;
    r.ip = ip;
    r.host = "host-" + ip;
    r.product = "P";
    r.source = "netbios";
    r.sources = {"netbios"};
    r.url = "http://" + ip;
    r.share = "smb://" + ip;
    r.mac = mac;
    return r;
}

// The MAC is what the system saw: a box's own claim (a NetBIOS answer) is
// neither taken where the table has none nor over the table's.
TEST(Boxes, MacFromTheNeighbourTableNeverFromTheBoxsClaim) {
    // Each row tests a different case. .7 claims a MAC the table contradicts; .8 claims none; .9
    // claims one the table lacks; for .10 both the claim and the table's value are forms the MAC
    // normaliser refuses.
    std::vector<Row> rows = {Found("198.51.100.7", "02:AA:00:00:00:07"), Found("198.51.100.8"),
                             Found("198.51.100.9", "02:00:00:00:00:09"),
                             Found("198.51.100.10", "00:00:00:00:00:00")};
    // The table's entry for .99 has no row to go into. It adds nothing here, and nothing to the
    // sightings below.
    known::FillMacs(rows, {{"198.51.100.7", "02:00:00:00:99:99"},
                           {"198.51.100.8", "02:00:00:00:00:08"},
                           {"198.51.100.10", "ff:ff:ff:ff:ff:ff"},
                           {"198.51.100.99", "02:00:00:00:00:99"}});
    EXPECT_EQ(rows[0].mac, "02:00:00:00:99:99");  // the table's, not the claim
    EXPECT_EQ(rows[1].mac, "02:00:00:00:00:08");
    EXPECT_EQ(rows[2].mac, "");  // a claim the table does not back: none
    EXPECT_EQ(rows[3].mac, "");  // no MAC at all
    // Only rows that still hold a MAC after the fill become entries: .7 and .8, so two, with .7
    // first. Both first and last sighting take the time passed in.
    const std::vector<Entry> seen = known::Sightings(rows, 1797170709);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].mac, "02:00:00:00:99:99");
    EXPECT_EQ(seen[0].ip, "198.51.100.7");
    EXPECT_EQ(seen[0].name, "host-198.51.100.7");
    EXPECT_EQ(seen[0].sources, std::vector<std::string>{"netbios"});
    EXPECT_EQ(seen[0].page, "http://198.51.100.7");
    EXPECT_EQ(seen[0].firstSeen, 1797170709);
    EXPECT_EQ(seen[0].lastSeen, 1797170709);
}

// AbsentRows matches by MAC, not by address. .8 answering with a different MAC does not count as
// the remembered .8 box, so it is listed absent beside .9. Each absent row is rebuilt from its
// entry, and the results come in entry order.
TEST(Boxes, AbsentRowsAreTheRememberedBoxesNoRowHas) {
    const std::vector<Entry> entries = known::Sightings(
        {Found("198.51.100.7", "02:00:00:00:00:07"), Found("198.51.100.8", "02:00:00:00:00:08"),
         Found("198.51.100.9", "02:00:00:00:00:09")},
        1000);
    // .7 answers again; .8's address now belongs to another box; .9 is gone.
    const std::vector<Row> now = {Found("198.51.100.7", "02:00:00:00:00:07"),
                                  Found("198.51.100.8", "02:00:00:00:00:88")};
    const std::vector<Row> absent = known::AbsentRows(entries, now);
    ASSERT_EQ(absent.size(), 2u);
    EXPECT_EQ(absent[0].mac, "02:00:00:00:00:08");
    EXPECT_EQ(absent[0].ip, "198.51.100.8");
    EXPECT_EQ(absent[1].mac, "02:00:00:00:00:09");
    for (const Row& r : absent) {
        EXPECT_FALSE(r.present);
        EXPECT_EQ(r.lastSeen, 1000);
        EXPECT_EQ(r.host, "host-" + r.ip);
        EXPECT_EQ(r.source, "netbios");
        EXPECT_EQ(r.url, "http://" + r.ip);
        EXPECT_EQ(r.share, "smb://" + r.ip);
    }
}

// The cases cover each way of naming a box. A MAC key matches whichever separator it uses. An
// address matches every entry at it. A name matches regardless of case ("vault" finds "Vault"). An
// unknown MAC or address, or an empty key, finds nothing.
TEST(Boxes, ABoxIsNamedByMacElseAddressElseName) {
    std::vector<Entry> entries = known::Sightings(
        {Found("198.51.100.7", "02:00:00:00:00:07"), Found("198.51.100.8", "02:00:00:00:00:08")},
        1000);
    entries[1].name = "Vault";
    // The copy keeps .7's address under a different MAC, so two entries share one address.
    Entry twin = entries[0];
    twin.mac = "02:00:00:00:00:77";  // seen at .7 too, earlier
    entries.push_back(twin);
    const struct {
        const char* key;
        std::vector<std::string> macs;
    } cases[] = {
        {"02-00-00-00-00-08", {"02:00:00:00:00:08"}},
        {"02:00:00:00:00:99", {}},
        {"198.51.100.8", {"02:00:00:00:00:08"}},
        {"198.51.100.7", {"02:00:00:00:00:07", "02:00:00:00:00:77"}},
        {"vault", {"02:00:00:00:00:08"}},
        {"198.51.100.99", {}},
        {"", {}},
    };
    // Compares ordered MAC lists, so for .7 the original entry must come before the twin that was
    // appended after it.
    for (const auto& c : cases) {
        std::vector<std::string> macs;
        for (const Entry& e : known::Named(entries, c.key)) macs.push_back(e.mac);
        EXPECT_EQ(macs, c.macs) << c.key;
    }
}

// 102 bytes is 6 + 16 × 6. The MAC is given in mixed case, and each repetition must hold its six
// bytes.
TEST(Wake, MagicPacketIsSixFfThenTheMacSixteenTimes) {
    const std::string packet = known::MagicPacket("02:1B:2c:3d:4e:5f");
    ASSERT_EQ(packet.size(), 102u);
    EXPECT_EQ(packet.substr(0, 6), std::string(6, '\xff'));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(packet.substr(6 + 6 * i, 6), "\x02\x1b\x2c\x3d\x4e\x5f") << i;
    }
    // Text that does not parse as a MAC yields an empty packet rather than a partial one.
    EXPECT_EQ(known::MagicPacket("not a mac"), "");
}

TEST(Wake, TheInterfaceWhoseNetworkHoldsTheAddress) {
    const std::vector<LocalAddress> local = {
        {"lanA", 2, "198.51.100.1", "198.51.100.255", 0xffffff00},
        {"lanB", 3, "203.0.113.1", "203.0.113.255", 0xffffff00},
        {"wide", 4, "198.18.0.1", "198.19.255.255", 0xfffe0000},
        {"narrow", 5, "198.18.7.1", "198.18.7.255", 0xffffff00},
        {"p2p", 6, "192.0.2.1", "", 0xffffffff},
    };
    const struct {
        const char* ip;
        const char* interface;  // nullptr: none
    } cases[] = {
        {"198.51.100.10", "lanA"}, {"203.0.113.200", "lanB"}, {"198.19.3.4", "wide"},
        {"198.18.7.9", "narrow"},  // the longest prefix wins
        {"198.20.0.1", nullptr},   {"192.0.2.1", nullptr},    {"bogus", nullptr},
    };
    for (const auto& c : cases) {
        const auto via = known::WakeInterface(c.ip, local);
        // Prints "(none)" for an empty result, so a mismatch reads clearly either way.
        EXPECT_EQ(via ? via->interface : "(none)", c.interface ? c.interface : "(none)") << c.ip;
    }
}

// The one wording of both front ends for what came of a wake-up: the
// window's key and fields, the terminal's sentence; a name from the LAN is
// escaped, and one that looks like a field stays text.
TEST(Wake, EachOutcomeIsSaidInOneWording) {
    known::Entry box;
    box.mac = "02:00:00:00:00:77";
    box.ip = "198.51.100.77";
    // The name holds "%2" and an escape byte. The expected text shows the escape byte written as
    // \x1b, with "%2" left as it is.
    box.name = "sleepy %2\x1b";
    using Kind = known::WakeOutcome::Kind;
    // Field lists differ by outcome. Sent gives name, MAC and interface; Unreachable gives name
    // and address; Failed gives name, interface and the error text.
    const struct {
        known::WakeOutcome outcome;
        const char* key;
        std::vector<std::string> fields;
        const char* terminal;
    } cases[] = {
        {{Kind::Sent, "lanA", ""},
         "Status Wake Sent",
         {"sleepy %2\\x1b", "02:00:00:00:00:77", "lanA"},
         "Wake-up sent to sleepy %2\\x1b (02:00:00:00:00:77) on lanA."},
        {{Kind::Unreachable, "", ""},
         "Status Wake Unreachable",
         {"sleepy %2\\x1b", "198.51.100.77"},
         "sleepy %2\\x1b was last seen at 198.51.100.77, which is on none of this computer's "
         "networks: a wake-up cannot reach it."},
        {{Kind::Failed, "lanA", "Network is unreachable"},
         "Status Wake Failed",
         {"sleepy %2\\x1b", "lanA", "Network is unreachable"},
         "The wake-up for sleepy %2\\x1b could not be sent on lanA: Network is unreachable."},
    };
    for (const auto& c : cases) {
        const known::WakeSentence said = known::SayWake(box, c.outcome);
        // The key is compared as a C string with EXPECT_STREQ, not as a std::string.
        EXPECT_STREQ(said.key, c.key);
        EXPECT_EQ(said.fields, c.fields) << c.key;
        EXPECT_EQ(said.terminal, c.terminal) << c.key;
    }
    // With the name cleared, the first field falls back to the box's address.
    box.name.clear();
    EXPECT_EQ(known::SayWake(box, {Kind::Sent, "lanA", ""}).fields.at(0), "198.51.100.77")
        << "a box without a name by its address";
}

}  // namespace
