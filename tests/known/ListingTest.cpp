// The one listing of both front ends, from made-up rows and a made-up
// neighbour table: MACs from the table, never from what a box claims (read
// once a listing), the remembered boxes after the rows found, and what was
// found remembered.
#include "known/Listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "finder/Row.h"

namespace {

finder::Row Found(const char* ip, const char* host, const char* mac = "") {
    finder::Row row;
    row.ip = ip;
    row.host = host;
    row.mac = mac;
    row.sources = {"netbios"};
    return row;
}

class ListingTest : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/nasfinder-listing-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    known::Listing Make() {
        return known::Listing(dir_, [this] {
            ++reads_;
            return table_;
        });
    }
    std::string dir_;
    std::map<std::string, std::string> table_{{"198.51.100.10", "02:00:00:00:00:0A"},
                                              {"198.51.100.11", "02:00:00:00:00:0b"}};
    int reads_ = 0;
};

TEST_F(ListingTest, MacsFromOneReadOfTheTable) {
    const known::Listing listing = Make();
    reads_ = 0;
    const std::vector<finder::Row> rows =
        listing.Rows({Found("198.51.100.10", "a"), Found("198.51.100.11", "b", "02-00-00-00-00-99"),
                      Found("198.51.100.12", "c")},
                     false, 1800000000);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].mac, "02:00:00:00:00:0a") << "from the table, in the normal form";
    EXPECT_EQ(rows[1].mac, "02:00:00:00:00:0b") << "the table's, not what the box claimed";
    EXPECT_EQ(rows[2].mac, "") << "no entry: none";
    EXPECT_EQ(rows[0].lastSeen, 1800000000);
    EXPECT_EQ(reads_, 1) << "one read for all the rows";
}

TEST_F(ListingTest, WhatWasFoundIsRememberedAndListedWhenItIsAbsent) {
    known::Listing listing = Make();
    listing.Remember({Found("198.51.100.10", "a"), Found("198.51.100.11", "b")}, 1800000000);
    ASSERT_EQ(listing.Remembered().size(), 2u);
    // Later only b answers: a is listed after it, absent; without `absent`
    // only what was found.
    const std::vector<finder::Row> rows = listing.Rows({Found("198.51.100.11", "b")}, true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].present);
    EXPECT_EQ(rows[1].host, "a");
    EXPECT_FALSE(rows[1].present);
    EXPECT_EQ(rows[1].mac, "02:00:00:00:00:0a");
    EXPECT_EQ(listing.Rows({Found("198.51.100.11", "b")}, false).size(), 1u);
    // Another listing of the same state file knows them too; forgetting one
    // leaves the other.
    known::Listing again = Make();
    EXPECT_EQ(again.Remembered().size(), 2u);
    EXPECT_TRUE(again.Forget({"02:00:00:00:00:0a"}));
    ASSERT_EQ(again.Remembered().size(), 1u);
    EXPECT_EQ(again.Remembered()[0].name, "b");
    EXPECT_TRUE(again.TakeProblems().empty());
}

// A box on another LAN that claims a remembered box's MAC (a NetBIOS answer)
// neither moves that box's entry nor renames it: the box stays where the
// system saw it, and so does its Wake.
TEST_F(ListingTest, AMacClaimFromAnotherLanLeavesTheRememberedBoxWhereItWas) {
    known::Listing listing = Make();
    listing.Remember({Found("198.51.100.10", "vault")}, 1800000000);
    table_["203.0.113.20"] = "02:00:00:00:00:66";  // the claimer's own, as the system saw it
    listing.Remember({Found("203.0.113.20", "EVIL", "02:00:00:00:00:0a"),
                      Found("203.0.113.21", "EVIL2", "02:00:00:00:00:0a")},
                     1800000060);
    const std::vector<known::Entry> vault = known::Named(listing.Remembered(), "02:00:00:00:00:0a");
    ASSERT_EQ(vault.size(), 1u);
    EXPECT_EQ(vault[0].ip, "198.51.100.10");
    EXPECT_EQ(vault[0].name, "vault");
    EXPECT_EQ(vault[0].lastSeen, 1800000000);
    ASSERT_EQ(known::Named(listing.Remembered(), "vault").size(), 1u);
    EXPECT_EQ(known::Named(listing.Remembered(), "198.51.100.10").size(), 1u);
    // The claimer is remembered by its own MAC; one with no entry is not.
    EXPECT_EQ(known::Named(listing.Remembered(), "EVIL").at(0).mac, "02:00:00:00:00:66");
    EXPECT_TRUE(known::Named(listing.Remembered(), "EVIL2").empty());
}

// An undone Forget puts the entry back as it was, first sighting included;
// a box seen again between the Forget and the Undo keeps its newer sighting
// and gets its earlier first one back.
TEST_F(ListingTest, RestoringAForgottenBoxPutsItsEntryBackAsItWas) {
    known::Listing listing = Make();
    listing.Remember({Found("198.51.100.10", "a"), Found("198.51.100.11", "b")}, 1800000000);
    listing.Remember({Found("198.51.100.10", "a")}, 1800000600);
    const std::vector<known::Entry> before = listing.Remembered();
    const known::Entry a = known::Named(before, "a").at(0);
    const known::Entry b = known::Named(before, "b").at(0);
    ASSERT_EQ(a.firstSeen, 1800000000);
    ASSERT_EQ(a.lastSeen, 1800000600);

    ASSERT_TRUE(listing.Forget({a.mac, b.mac}));
    ASSERT_TRUE(listing.Remembered().empty());
    // b answers again before the Undo: seen anew, a fresh first sighting.
    listing.Remember({Found("198.51.100.11", "b-renamed")}, 1800000900);
    ASSERT_TRUE(listing.Restore({a, b}));
    EXPECT_EQ(known::Named(listing.Remembered(), "a").at(0), a) << "a as it was";
    const std::vector<known::Entry> again = known::Named(listing.Remembered(), b.mac);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].name, "b-renamed") << "the newer sighting stays";
    EXPECT_EQ(again[0].lastSeen, 1800000900);
    EXPECT_EQ(again[0].firstSeen, 1800000000) << "and the first sighting comes back";
    EXPECT_EQ(known::Listing(dir_).Remembered(), listing.Remembered()) << "in the state file";
    EXPECT_TRUE(listing.TakeProblems().empty());
}

TEST_F(ListingTest, AnOfferOnceAnsweredIsListedWithItsRow) {
    known::Listing listing = Make();
    finder::Row asked = Found("198.51.100.10", "a");
    asked.offer.known = true;
    asked.offer.shares = {{"Photos", ""}};
    finder::Row unanswered = Found("198.51.100.11", "b");  // asked, no answer in time
    listing.Offered({asked, unanswered});
    const std::vector<finder::Row> rows =
        listing.Rows({Found("198.51.100.10", "a"), Found("198.51.100.11", "b")}, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].offer.known);
    ASSERT_EQ(rows[0].offer.shares.size(), 1u);
    EXPECT_EQ(rows[0].offer.shares[0].name, "Photos");
    EXPECT_FALSE(rows[1].offer.known);
    // A row that carries an answer of its own keeps it.
    finder::Row fresh = Found("198.51.100.10", "a");
    fresh.offer.known = true;
    fresh.offer.refused = true;
    EXPECT_TRUE(listing.Rows({fresh}, false)[0].offer.refused);
    // Bounded: past the bound, the address answered first goes.
    for (size_t i = 0; i < known::Listing::kMaxOffers; ++i) {
        finder::Row r = Found("203.0.113.1", "x");
        r.ip = "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        r.offer.known = true;
        listing.Offered({r});
    }
    EXPECT_FALSE(listing.Rows({Found("198.51.100.10", "a")}, false)[0].offer.known);
}

}  // namespace
