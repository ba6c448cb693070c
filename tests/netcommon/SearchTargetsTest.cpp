// Targets the user names, and the default route's interface, from text.
#include <gtest/gtest.h>

#include <string>

#include "netcommon/DeviceAddress.h"
#include "netcommon/LocalInterfaces.h"
#include "netcommon/SearchTargets.h"

namespace {

// FormatDotted writes into a buffer of kDottedTextSize and the result is copied into a string.
std::string Dotted(uint32_t address) {
    char text[kDottedTextSize];
    FormatDotted(address, text);
    return text;
}

TEST(SearchTargets, AddressesAndSubnetsFromSlash22ToSlash32) {
    const struct {
        const char* text;
        const char* first;
        uint32_t count;
        const char* broadcast;  // "" for none
    } rows[] = {
        {"198.19.0.20", "198.19.0.20", 1, ""},
        {"198.19.0.20/32", "198.19.0.20", 1, ""},
        {"198.19.0.21/31", "198.19.0.20", 2, ""},
        {"198.19.0.16/30", "198.19.0.17", 2, "198.19.0.19"},
        {"198.19.0.0/24", "198.19.0.1", 254, "198.19.0.255"},
        {"198.19.0.77/24", "198.19.0.1", 254, "198.19.0.255"},  // host bits ignored
        {"198.19.4.0/22", "198.19.4.1", 1022, "198.19.7.255"},
    };
    for (const auto& row : rows) {
        SearchTarget t;
        std::string error;
        ASSERT_TRUE(ParseSearchTarget(row.text, t, error)) << row.text << ": " << error;
        EXPECT_EQ(t.text, row.text);
        EXPECT_EQ(Dotted(t.first), row.first) << row.text;
        EXPECT_EQ(t.count, row.count) << row.text;
        // A broadcast of 0 stands for none, matching the "" rows.
        EXPECT_EQ(t.broadcast == 0 ? "" : Dotted(t.broadcast), row.broadcast) << row.text;
    }
}

// A prefix outside 22 to 32 reports the range. A prefix that is empty, has letters, a leading zero
// or a doubled slash reports the number rule. Loopback, zero, multicast, all-ones, host names,
// short forms and a leading space report a missing address. Each error quotes the text in single
// quotes.
TEST(SearchTargets, CorruptTargetsAreRefusedWithTheirText) {
    const struct {
        const char* text;
        const char* says;
    } rows[] = {
        {"198.19.0.0/21", "from /22"},  // 2,048 addresses: too many
        {"198.19.0.0/0", "from /22"},
        {"198.19.0.0/33", "from /22"},
        {"198.19.0.0/", "a number from 22 to 32"},
        {"198.19.0.0/2x", "a number from 22 to 32"},
        {"198.19.0.0/024", "a number from 22 to 32"},
        {"198.19.0.0//24", "a number from 22 to 32"},
        {"", "needs an IPv4 address"},
        {"/24", "needs an IPv4 address"},
        {"nas.local", "needs an IPv4 address"},
        {"198.19.0", "needs an IPv4 address"},
        {"127.0.0.1", "needs an IPv4 address"},
        {"0.0.0.0/24", "needs an IPv4 address"},
        {"224.0.0.1", "needs an IPv4 address"},
        {"255.255.255.255", "needs an IPv4 address"},
        {" 198.19.0.1", "needs an IPv4 address"},
    };
    for (const auto& row : rows) {
        SearchTarget t;
        std::string error;
        EXPECT_FALSE(ParseSearchTarget(row.text, t, error)) << row.text;
        EXPECT_NE(error.find(row.says), std::string::npos) << row.text << ": " << error;
        EXPECT_NE(error.find("'" + std::string(row.text) + "'"), std::string::npos) << error;
    }
    std::vector<SearchTarget> all;
    std::string error;
    // A list is all or nothing: one bad entry leaves the output empty, even with good entries
    // around it.
    EXPECT_FALSE(ParseSearchTargets({"198.19.0.1", "bad", "198.19.0.2"}, all, error));
    EXPECT_NE(error.find("'bad'"), std::string::npos);
    EXPECT_TRUE(all.empty()) << "nothing kept from a list with a bad target";
}

// The interface of the row whose destination is 00000000 is returned, whether or not it has a
// gateway. A table with no such row, no rows, no text or a broken line gives "".
TEST(LocalInterfaces, DefaultRouteInterfaceFromTheRouteTable) {
    const std::string heading =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const struct {
        std::string table;
        const char* iface;
    } rows[] = {
        {heading + "lanA\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                   "lanB\t007133CB\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "lanA"},
        {heading + "lanB\t007133CB\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                   "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0"},
        {heading + "lanB\t007133CB\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {heading, ""},
        {"", ""},
        {heading + "broken line\n", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(DefaultRouteInterface(row.table), row.iface);
}

}  // namespace
