// The source list of --sources and of the window's "sources" setting, as a
// table of good and bad texts.
#include <gtest/gtest.h>

#include <string>

#include "startup/SearchStartup.h"

namespace {

// Writes the flags in a fixed order, vendor first, so the result does not depend on the order in
// the text: " upnp , vendor " gives "vendor upnp ".
std::string Chosen(const SourceChoice& c) {
    std::string out;
    if (c.vendor) out += "vendor ";
    if (c.mdns) out += "mdns ";
    if (c.wsd) out += "wsd ";
    if (c.netbios) out += "netbios ";
    if (c.upnp) out += "upnp ";
    return out;
}

TEST(SourceChoice, ListsAndTheirMistakes) {
    const struct {
        const char* text;
        const char* chosen;  // nullptr: refused
        const char* error;   // part of the sentence when refused
    } rows[] = {
        {"vendor,mdns,wsd,netbios,upnp", "vendor mdns wsd netbios upnp ", ""},
        {"wsd", "wsd ", ""},
        {" upnp , vendor ", "vendor upnp ", ""},  // the window's list joined again
        {"netbios,\twsd", "wsd netbios ", ""},
        {"", nullptr, "an empty source name"},
        {"wsd,", nullptr, "an empty source name"},
        {"wsd,,mdns", nullptr, "an empty source name"},
        {"smb", nullptr, "unknown source 'smb' (choose from vendor, mdns, wsd, netbios, upnp)"},
        {"WSD", nullptr, "unknown source 'WSD'"},
        {"wsd,wsd", nullptr, "source 'wsd' named twice"},
    };
    // Each row parses into a fresh default choice. Spaces and tabs around a name are dropped, but
    // case is kept, so "WSD" is refused. An empty name anywhere, including a trailing comma, is
    // refused. A refusal must leave the choice equal to a default one, so no flag is set halfway.
    for (const auto& row : rows) {
        SourceChoice choice;
        std::string error;
        const bool ok = ParseSourceChoice(row.text, choice, error);
        if (row.chosen == nullptr) {
            EXPECT_FALSE(ok) << row.text;
            EXPECT_NE(error.find(row.error), std::string::npos) << row.text << ": " << error;
            EXPECT_EQ(Chosen(choice), Chosen(SourceChoice{})) << "a refusal leaves the choice";
        } else {
            EXPECT_TRUE(ok) << row.text << ": " << error;
            EXPECT_EQ(Chosen(choice), row.chosen) << row.text;
        }
    }
}

}  // namespace
