// The state file's text and the rules that keep the list whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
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
    // Whatever year a hand-edited file held is written so that it reads back.
    for (const char* text :
         {"0469-11-01T00:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        const auto t = known::ParseTime(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(known::FormatTime(*t), text);
    }
    EXPECT_EQ(known::FormatTime(INT64_MIN), "0000-01-01T00:00:00Z");
    EXPECT_EQ(known::FormatTime(INT64_MAX), "9999-12-31T23:59:59Z");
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
    EXPECT_EQ(error, "");
    EXPECT_EQ(back, entries);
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
        EXPECT_EQ(error, c.error != nullptr ? c.error : "") << c.text;
        EXPECT_EQ(entries.size(), c.entries) << c.text;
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
    ASSERT_EQ(entries.size(), 1u) << error;
    EXPECT_EQ(entries.front().name, std::string(known::kMaxText - 1, 'a'));
    EXPECT_EQ(entries.front().page, "");
}

// A file damaged in its middle or cut short keeps the boxes before the
// damage; the fault is still said.
TEST(StateText, WhatCameBeforeAFaultIsKept) {
    std::vector<Entry> entries;
    for (int i = 0; i < 5; ++i) {
        entries.push_back(Box("02:00:00:00:00:0" + std::to_string(i), "198.51.100.7", 5000 - i));
    }
    const std::string text = known::Serialise(entries);
    const size_t third = text.find("\"mac\"", text.find("02:00:00:00:00:02"));  // the 4th box
    const struct {
        const char* name;
        std::string text;
        size_t kept;
    } cases[] = {
        {"cut short", text.substr(0, third + 3), 3},
        {"garbage in the middle", text.substr(0, third) + "\x01{{" + text.substr(third), 3},
        {"cut before the list", text.substr(0, 5), 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto read = known::Parse(c.text, error);
        EXPECT_EQ(error, "not valid JSON") << c.name;
        ASSERT_EQ(read.size(), c.kept) << c.name;
        for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(read[i], entries[i]) << c.name;
    }
}

// What a LAN says is cut before it is stored, so that the longest texts of
// every one of kMaxBoxes boxes fit what is read of the file, with room.
TEST(StateText, TheLongestListFitsWhatIsRead) {
    std::vector<Entry> worst;
    for (size_t i = 0; i < known::kMaxBoxes; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02zx:%02zx", i / 256, i % 256);
        Entry e = Box(mac, "198.51.100.255", 1797170709);
        e.name = std::string(125000, '\x01');  // each written as \u0001
        e.product = std::string(125000, '\x1f');
        e.page = "http://198.51.100.255/" + std::string(known::kMaxPage - 22, '"');
        e.sources.clear();
        for (int k = 0; k < 40; ++k) e.sources.push_back(std::string(known::kMaxSourceKey, 'a'));
        worst.push_back(std::move(e));
    }
    const std::vector<Entry> stored = known::Normalised(worst);
    ASSERT_EQ(stored.size(), known::kMaxBoxes);
    EXPECT_EQ(stored[0].name.size(), known::kMaxText);
    EXPECT_EQ(stored[0].page.size(), known::kMaxPage);
    EXPECT_EQ(stored[0].sources.size(), known::kMaxSources);
    const std::string text = known::Serialise(stored);
    EXPECT_LT(text.size(), known::kMaxFileBytes * 4 / 5) << "a fifth to spare at least";
    std::string error;
    EXPECT_EQ(known::Parse(text, error), stored);
    EXPECT_EQ(error, "");
    // A page too long to keep whole is dropped, not cut.
    Entry longPage = Box("02:00:00:00:00:01", "198.51.100.7", 1000);
    longPage.page = "http://198.51.100.7/" + std::string(known::kMaxPage, 'x');
    EXPECT_EQ(known::Normalised({longPage}).at(0).page, "");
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
