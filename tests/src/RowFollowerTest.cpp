// What the table shows after the search phase, from a made-up feed of rows:
// newcomers at the end, nothing moves, a box that leaves stays as gone.
#include "src/RowFollower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Time = RowFollower::Time;

// Two fixed instants 30 seconds apart. kT1 shows whether lastSeen moved.
const Time kT0 = Time(std::chrono::seconds(1'800'000'000));
const Time kT1 = kT0 + std::chrono::seconds(30);

// A vendor row's sources are {"vendor"}; any other row has `source`, "mdns" by default.
finder::Row Box(const std::string& ip, const std::string& host, bool vendor = false,
                const std::string& source = "mdns") {
    finder::Row r;
    r.ip = ip;
    r.host = host;
    r.vendorRow = vendor;
    r.sources = {vendor ? "vendor" : source};
    return r;
}

// "host" or "host(gone)" for each entry, in order.
std::vector<std::string> Shown(const RowFollower& f) {
    std::vector<std::string> out;
    for (const RowFollower::Entry& e : f.entries())
        out.push_back(e.row.host + (e.gone ? "(gone)" : ""));
    return out;
}

// Known rows are matched by IP, not host, so "a-renamed" replaces "a" in its place. The newcomer,
// listed first by the feed, is appended with lastSeen kT1.
TEST(RowFollower, NewcomersGoAtTheEndAndKnownRowsChangeInPlace) {
    RowFollower f;
    f.Reset({Box("198.51.100.20", "b"), Box("198.51.100.10", "a")}, kT0);
    // The merge lists the newcomer first and the known rows the other way
    // round: the table keeps its order.
    f.Update(
        {Box("198.51.100.5", "new"), Box("198.51.100.10", "a-renamed"), Box("198.51.100.20", "b")},
        {}, {}, kT1);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"b", "a-renamed", "new"}));
    EXPECT_EQ(f.entries()[2].lastSeen, kT1);
}

// In each case row a is missing from the update. It turns gone unless its own source "mdns" is
// unsettled; an unrelated unsettled "wsd" does not keep it. lastSeen stays kT0.
TEST(RowFollower, AnotherMakersBoxIsGoneWhenItsSourcesLetItGoUnlessOneIsUnsettled) {
    const struct {
        const char* what;
        std::set<std::string> unsettled;
        bool gone;
    } cases[] = {
        {"its sources let it go", {}, true},
        {"another source is unsettled", {"wsd"}, true},
        {"its own source is not back yet", {"mdns"}, false},
    };
    for (const auto& c : cases) {
        RowFollower f;
        f.Reset({Box("198.51.100.10", "a"), Box("198.51.100.11", "b")}, kT0);
        f.Update({Box("198.51.100.11", "b")}, {}, c.unsettled, kT1);
        ASSERT_EQ(f.entries().size(), 2u) << c.what << ": a row never leaves the table";
        EXPECT_EQ(f.entries()[0].gone, c.gone) << c.what;
        EXPECT_EQ(f.entries()[0].lastSeen, kT0) << c.what << ": when it was last heard";
        EXPECT_FALSE(f.entries()[1].gone) << c.what;
    }
}

// w's goodbye makes it gone at once. v is not dropped merely for missing one update: the miss at
// 413 is one; v's answer at 415 resets the count. Then 418 and 420, the latter with no update at
// all, are two misses in a row.
TEST(RowFollower, VendorDeviceIsGoneAtItsGoodbyeOrAfterMissingTwoCycles) {
    RowFollower f;
    f.Reset({Box("198.51.100.10", "v", true), Box("198.51.100.11", "w", true)}, kT0);
    f.Update({}, {"198.51.100.11"}, {}, kT1);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"v", "w(gone)"})) << "a goodbye: at once";
    f.CycleEnded();
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"v", "w(gone)"})) << "one miss";
    f.Update({Box("198.51.100.10", "v", true)}, {}, {}, kT1);
    f.CycleEnded();
    f.Update({}, {}, {}, kT1);
    f.CycleEnded();
    EXPECT_EQ(Shown(f)[0], "v") << "an answer between two misses starts the count again";
    f.CycleEnded();
    EXPECT_EQ(Shown(f)[0], "v(gone)") << "two misses in a row";
}

TEST(RowFollower, GoneBoxHeardAgainIsBackInItsPlace) {
    RowFollower f;
    f.Reset({Box("198.51.100.10", "a"), Box("198.51.100.11", "b")}, kT0);
    f.Update({Box("198.51.100.11", "b")}, {}, {}, kT0);
    // a, gone since the update at kT0, goes back to row 0 rather than to the end.
    f.Update({Box("198.51.100.11", "b"), Box("198.51.100.10", "a")}, {}, {}, kT1);
    EXPECT_EQ(Shown(f), (std::vector<std::string>{"a", "b"}));
}

TEST(RowFollower, RowsAfterRefreshKeepTheOrderTheyHadBefore) {
    const std::vector<finder::Row> merged{Box("198.51.100.3", "new"), Box("198.51.100.2", "b"),
                                          Box("198.51.100.1", "a")};
    std::vector<std::string> hosts;
    for (const finder::Row& r :
         OrderLikeBefore(merged, {"198.51.100.1", "198.51.100.9", "198.51.100.2"})) {
        hosts.push_back(r.host);
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"a", "b", "new"}));
    hosts.clear();
    for (const finder::Row& r : OrderLikeBefore(merged, {})) hosts.push_back(r.host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"new", "b", "a"})) << "nothing before: as merged";
}

}  // namespace
