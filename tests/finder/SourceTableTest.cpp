// The one table of sources: the source lists of --sources and of the
// window's settings, its keys, a source registered later, and the manual
// pages that must name every key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "finder/SourceTable.h"
#include "sources/model/StorageTable.h"

namespace {

const unsigned kSourceMdns = finder::FindSource("mdns")->bit;
const unsigned kSourceUpnp = finder::FindSource("upnp")->bit;

using finder::FindSource;
using finder::ParseSourceList;
using finder::SourceEntry;
using finder::Sources;
using testing::HasSubstr;

std::string Keys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += k + " ";
    return out;
}

TEST(SourceTable, ListsAndTheirMistakes) {
    const struct {
        const char* text;
        const char* chosen;  // nullptr: refused
        const char* error;   // part of the sentence when refused
    } rows[] = {
        {"vendor,mdns,wsd,netbios,upnp", "vendor mdns wsd netbios upnp ", ""},
        {"wsd", "wsd ", ""},
        {" upnp , vendor ", "upnp vendor ", ""},  // the window's list joined again
        {"netbios,\twsd", "netbios wsd ", ""},
        {"", nullptr, "an empty source name"},
        {"wsd,", nullptr, "an empty source name"},
        {"wsd,,mdns", nullptr, "an empty source name"},
        {",wsd", nullptr, "an empty source name"},
        {"smb", nullptr, "unknown source 'smb' (choose from vendor, mdns, wsd, netbios, upnp)"},
        {"WSD", nullptr, "unknown source 'WSD'"},
        {"wsd netbios", nullptr, "unknown source 'wsd netbios'"},
        {"wsd,wsd", nullptr, "source 'wsd' named twice"},
        {"wsd, upnp ,wsd", nullptr, "source 'wsd' named twice"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<std::string> keys = {"left"};
        std::string error;
        const bool ok = ParseSourceList(row.text, keys, error);
        if (row.chosen == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_THAT(error, HasSubstr(row.error));
            EXPECT_EQ(Keys(keys), "left ") << "a refusal leaves the list";
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(Keys(keys), row.chosen);
        }
    }
}

// Keys name sources in settings and JSON, bits in sets of sources: each
// must be one source's alone.
TEST(SourceTable, KeysAndBitsAreUnique) {
    std::set<std::string> keys;
    unsigned bits = 0;
    for (const SourceEntry& e : Sources()) {
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(keys.insert(e.key).second) << "key twice";
        EXPECT_EQ(e.bit & (e.bit - 1), 0u) << "one bit";
        EXPECT_NE(e.bit, 0u);
        EXPECT_EQ(bits & e.bit, 0u) << "bit twice";
        bits |= e.bit;
        EXPECT_EQ(FindSource(e.key), &e);
        ASSERT_EQ(finder::SourcesIn(e.bit).size(), 1u);
        EXPECT_EQ(finder::SourcesIn(e.bit).front(), &e);
        EXPECT_NE(e.make, nullptr);
    }
    EXPECT_EQ(FindSource("nosuch"), nullptr);
    EXPECT_EQ(finder::SourceKeys(), "vendor, mdns, wsd, netbios, upnp");
    EXPECT_EQ(finder::SourcesIn(kSourceUpnp | kSourceMdns).size(), 2u);
    EXPECT_EQ(finder::SourcesIn(kSourceUpnp | kSourceMdns).front()->key, std::string("mdns"))
        << "in the table's order";
}

// A source of the test's own; no finder makes it here.
SourceEntry Extra(const char* key) {
    SourceEntry e{};
    e.key = key;
    e.label = "(X)";
    e.name = "Extra";
    e.captionKey = "Source Extra";
    e.summary = "a source of the test's own";
    e.kind = "";
    e.pageRank = 5;
    return e;
}

// What a check in a child process found wrong.
struct Failures {
    std::string text;
    void operator()(bool ok, const char* what) {
        if (!ok) text += std::string("failed: ") + what + "\n";
    }
};

// Registering changes the process-wide table that the other cases read: each
// such case runs in a child process of its own (the death-test machinery)
// and reports what went wrong on standard error.
void InChild(void (*body)(Failures& check)) {
    Failures check;
    body(check);
    std::fputs(check.text.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(check.text.empty() ? 0 : 1);
}

void AddsAtTheEnd(Failures& check) {
    const size_t before = Sources().size();
    unsigned used = 0;
    for (const SourceEntry& e : Sources()) used |= e.bit;
    SourceEntry entry = Extra("extra");
    entry.bit = 1;  // taken: the table chooses the bit
    check(finder::RegisterSource(entry), "registered");
    check(Sources().size() == before + 1, "one more source");
    const SourceEntry& added = Sources().back();
    check(std::string(added.key) == "extra", "at the end");
    check(added.bit != 0 && (added.bit & (added.bit - 1)) == 0, "one bit");
    check((added.bit & used) == 0, "a fresh bit");
    check(FindSource("extra") == &added, "found by its key");
    check(finder::SourceKeys() == "vendor, mdns, wsd, netbios, upnp, extra", "in the keys");
    std::vector<std::string> keys;
    std::string error;
    check(ParseSourceList("extra, wsd", keys, error), "in a source list");

    check(!finder::RegisterSource(Extra("wsd")), "a built-in key refused");
    check(!finder::RegisterSource(Extra("extra")), "its own key refused");
    check(Sources().size() == before + 1, "nothing added by a refusal");
}

void UntilEveryBitIsUsed(Failures& check) {
    const size_t free = 32 - Sources().size();
    static std::vector<std::string> names;  // the table keeps the keys' pointers
    names.reserve(free + 1);
    size_t added = 0;
    for (size_t i = 0; i <= free; ++i) {
        names.push_back("extra" + std::to_string(i));
        added += finder::RegisterSource(Extra(names.back().c_str())) ? 1 : 0;
    }
    check(added == free, "every free bit, and no more");
    check(Sources().size() == 32, "32 sources");
    unsigned all = 0;
    for (const SourceEntry& e : Sources()) all |= e.bit;
    check(all == ~0u, "every bit once");
}

TEST(SourceTableRegister, AddsAtTheEndWithAFreshBitAndRefusesATakenKey) {
    EXPECT_EXIT(InChild(&AddsAtTheEnd), testing::ExitedWithCode(0), "");
}

TEST(SourceTableRegister, RefusedOnceEveryBitIsUsed) {
    EXPECT_EXIT(InChild(&UntilEveryBitIsUsed), testing::ExitedWithCode(0), "");
}

// Help texts and the manual pages must name every source; the pages are
// written by hand, so this catches a source added to the table alone.
std::string ReadPage(const std::string& name) {
    std::ifstream in(std::string(NASFINDER_SOURCE_DIR) + "/data/man/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SourceTable, ManualPagesNameEveryKey) {
    for (const char* page : {"nasfinder-cli.1", "nasfinder.1"}) {
        SCOPED_TRACE(page);
        const std::string text = ReadPage(page);
        ASSERT_FALSE(text.empty()) << "cannot read the page";
        for (const SourceEntry& e : Sources()) {
            // A key in bold: ".B key", ".BR key ," or \fBkey\fR.
            const std::regex named("(^|\n)\\.BR? " + std::string(e.key) + "( |\n)|\\\\fB" +
                                   std::string(e.key) + "\\\\f");
            EXPECT_TRUE(std::regex_search(text, named)) << "no key " << e.key;
        }
    }
}

}  // namespace
