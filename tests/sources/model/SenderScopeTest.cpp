// Which senders a source on the local links hears: its subnets and the
// user's targets beyond a router, nothing else once a round is known.
#include <gtest/gtest.h>

#include <string>

#include "netcommon/SearchTargets.h"
#include "sources/model/SenderScope.h"

namespace {

TEST(SenderScope, LocalSubnetsAndTargetsOnly) {
    SearchRound round;
    round.addresses.push_back({"lanA", 2, "198.51.100.1", "198.51.100.255", 0xffffff00});
    round.addresses.push_back({"lanB", 3, "203.0.113.1", "", 0});  // mask unknown: itself
    SearchTarget far;
    std::string error;
    ASSERT_TRUE(ParseSearchTarget("198.19.0.0/30", far, error)) << error;
    round.targets.push_back(far);

    const struct {
        const char* sender;
        bool allowed, asked;
    } cases[] = {
        {"198.51.100.77", true, false},  // on LAN A
        {"198.51.101.1", false, false},  // the next subnet
        {"203.0.113.1", true, false},    // LAN B's own address
        {"203.0.113.2", false, false},   // LAN B's mask is unknown
        {"198.19.0.2", true, true},      // a target behind a router
        {"198.19.0.5", false, false},    // beyond the target
        {"198.18.0.9", false, false},    // a forged benchmarking source
        {"not an address", false, false},
    };
    SenderScope scope;
    EXPECT_TRUE(scope.Allows("198.18.0.9")) << "before a round, everyone";
    scope.Follow(round);
    for (const auto& c : cases) {
        EXPECT_EQ(scope.Allows(c.sender), c.allowed) << c.sender;
        EXPECT_EQ(scope.Asked(c.sender), c.asked) << c.sender;
    }
}

}  // namespace
