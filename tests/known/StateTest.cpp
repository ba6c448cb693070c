// The state file's text and the rules that keep the list whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "known/State.h"

namespace {

using known::Entry;

Entry Box(const std::string& mac, const std::string& ip, int64_t last, int64_t first = 0) {
    Entry e;
    e.mac = mac;
    e.ip = ip;
    e.name = "box-" + ip;
    e.product = "P";
    e.sources = {"vendor"};
    e.page = "http://" + ip;
    e.firstSeen = first != 0 ? first : last;
    e.lastSeen = last;
    return e;
}

TEST(NormalMac, TakesEitherSeparatorAndCaseRefusesTheRest) {
    const struct {
        const char* text;
        const char* normal;  // nullptr: refused
    } cases[] = {
        {"AA:bb:0C:dd:ee:ff", "aa:bb:0c:dd:ee:ff"},
        {"aa-bb-cc-dd-ee-01", "aa:bb:cc:dd:ee:01"},
        {"aa:bb:cc:dd:ee", nullptr},
        {"aa:bb:cc:dd:ee:f", nullptr},
        {"aa:bb:cc:dd:ee:fg", nullptr},
        {"aabb:cc:dd:ee:ff:", nullptr},
        {"00:00:00:00:00:00", nullptr},  // what a NetBIOS answer without one says
        {"FF:FF:FF:FF:FF:FF", nullptr},
        {"198.51.100.7", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto mac = known::NormalMac(c.text);
        if (c.normal == nullptr) {
            EXPECT_FALSE(mac) << c.text;
        } else {
            EXPECT_EQ(mac.value_or("(refused)"), c.normal) << c.text;
        }
    }
}

TEST(Time, Iso8601UtcBothWaysAndOnlyThatShape) {
    EXPECT_EQ(known::FormatTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(known::FormatTime(1797170709), "2026-12-13T14:05:09Z");
    EXPECT_EQ(known::ParseTime("2026-12-13T14:05:09Z"), 1797170709);
    for (const char* bad :
         {"2026-12-13 14:05:09Z", "2026-12-13T14:05:09", "2026-12-13T14:05:09+01:00",
          "2026-13-13T14:05:09Z", "2026-12-13T24:05:09Z", "x026-12-13T14:05:09Z", ""}) {
        EXPECT_FALSE(known::ParseTime(bad)) << bad;
    }
}

TEST(StateText, WhatIsWrittenIsReadBack) {
    std::vector<Entry> entries = {Box("02:00:00:00:00:01", "198.51.100.7", 2000, 1000),
                                  Box("02:00:00:00:00:02", "203.0.113.5", 1500)};
    entries[0].sources = {"vendor", "netbios"};
    entries[1].page = "http://203.0.113.5:5000/web/";
    std::string error;
    const auto back = known::Parse(known::Serialise(entries), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, entries);
}

// Anyone who can write the file could have written anything in it.
TEST(StateText, UntrustedTextIsRefusedWholeOrEntryByEntry) {
    const struct {
        const char* text;
        const char* error;  // nullptr: read; else refused with this
        size_t entries;
    } cases[] = {
        {"", "not valid JSON", 0},
        {"{\"boxes\": [", "not valid JSON", 0},
        {"\x89PNG\r\n", "not valid JSON", 0},
        {"[]", "not a list of boxes", 0},
        {"{\"boxes\": {}}", "not a list of boxes", 0},
        {"{\"version\": 1}", "not a list of boxes", 0},
        {"{\"boxes\": []}", nullptr, 0},
        {R"({"boxes": [1, "x", null, {},
            {"mac": "02:00:00:00:00:01", "ip": "198.51.100.7", "sources": ["vendor"],
             "first_seen": "2026-12-13T14:05:09Z", "last_seen": "2026-12-13T14:05:09Z"},
            {"mac": "nonsense", "ip": "198.51.100.8", "sources": ["vendor"],
             "first_seen": "2026-12-13T14:05:09Z", "last_seen": "2026-12-13T14:05:09Z"},
            {"mac": "02:00:00:00:00:03", "ip": "198.51.100.999", "sources": ["vendor"],
             "first_seen": "2026-12-13T14:05:09Z", "last_seen": "2026-12-13T14:05:09Z"},
            {"mac": "02:00:00:00:00:04", "ip": "198.51.100.9", "sources": ["vendor"],
             "first_seen": "2026-12-13T14:05:09Z", "last_seen": "yesterday"},
            {"mac": "02:00:00:00:00:05", "ip": "198.51.100.10", "sources": ["Vendor!", 7],
             "first_seen": "2026-12-13T14:05:09Z", "last_seen": "2026-12-13T14:05:09Z"}]})",
         nullptr, 1},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto entries = known::Parse(c.text, error);
        if (c.error != nullptr) {
            EXPECT_FALSE(entries) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            ASSERT_TRUE(entries) << c.text << ": " << error;
            EXPECT_EQ(entries->size(), c.entries) << c.text;
        }
    }
    // Long texts are cut at a character boundary; a page elsewhere than the
    // box's own address is dropped.
    nlohmann::json box = {{"mac", "02:00:00:00:00:01"},
                          {"ip", "198.51.100.7"},
                          {"name", std::string(known::kMaxText - 1, 'a') + "\u00e9\u00e9"},
                          {"page", "http://203.0.113.66/evil"},
                          {"sources", {"vendor"}},
                          {"first_seen", "2026-12-13T14:05:09Z"},
                          {"last_seen", "2026-12-13T14:05:09Z"}};
    std::string error;
    const auto entries = known::Parse(nlohmann::json{{"boxes", {box}}}.dump(), error);
    ASSERT_TRUE(entries && entries->size() == 1) << error;
    EXPECT_EQ(entries->front().name, std::string(known::kMaxText - 1, 'a'));
    EXPECT_EQ(entries->front().page, "");
}

TEST(StateRules, OneEntryAMacNewestFirstBounded) {
    // The same box at a new address keeps its entry and first sighting.
    auto merged = known::Merge({Box("02:00:00:00:00:01", "198.51.100.7", 2000, 1000)},
                               {Box("02:00:00:00:00:01", "198.51.100.8", 3000)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].ip, "198.51.100.8");
    EXPECT_EQ(merged[0].firstSeen, 1000);
    EXPECT_EQ(merged[0].lastSeen, 3000);
    // Two boxes seen at one address one after the other are two entries,
    // the newer first.
    merged = known::Merge({Box("02:00:00:00:00:01", "198.51.100.7", 2000)},
                          {Box("02:00:00:00:00:02", "198.51.100.7", 3000)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].mac, "02:00:00:00:00:02");
    EXPECT_EQ(merged[1].mac, "02:00:00:00:00:01");
    // An older sighting merged late (another program's) does not win.
    merged = known::Merge({Box("02:00:00:00:00:01", "198.51.100.9", 5000)},
                          {Box("02:00:00:00:00:01", "198.51.100.7", 4000)});
    EXPECT_EQ(merged[0].ip, "198.51.100.9");
    // At most kMaxBoxes: the most recently seen stay.
    std::vector<Entry> many;
    for (int i = 0; i < static_cast<int>(known::kMaxBoxes) + 10; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
        many.push_back(Box(mac, "198.18.0.1", 1000 + i));
    }
    merged = known::Normalised(many);
    ASSERT_EQ(merged.size(), known::kMaxBoxes);
    EXPECT_EQ(merged.front().lastSeen, 1000 + static_cast<int>(known::kMaxBoxes) + 9);
    EXPECT_EQ(merged.back().lastSeen, 1000 + 10);
}

}  // namespace
