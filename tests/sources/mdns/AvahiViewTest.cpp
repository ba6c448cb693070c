// What DNS-SD lists while avahi comes and goes, from made-up views and
// times: a box avahi just removed stays a moment, the last complete view
// stays while the daemon is away or not yet settled, and gives way to the
// querier's once its first search has run its course.
#include "sources/mdns/AvahiView.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using mdns::AvahiView;
using namespace std::chrono_literals;

const AvahiView::Clock::time_point kT0 = AvahiView::Clock::time_point(std::chrono::hours(1));

HeldClaim Box(const char* ip) {
    HeldClaim c;
    c.claim.ip = ip;
    return c;
}

std::set<std::string> Ips(const std::vector<HeldClaim>& claims) {
    std::set<std::string> out;
    for (const HeldClaim& c : claims) out.insert(c.claim.ip);
    return out;
}

const char* const a = "198.51.100.10";
const char* const b = "198.51.100.11";
const char* const c = "198.51.100.12";

TEST(AvahiView, ARemovedBoxStaysAMomentThenGoes) {
    AvahiView view;
    EXPECT_EQ(Ips(view.Listed(true, true, {Box(a), Box(b)}, kT0)), (std::set<std::string>{a, b}));
    EXPECT_EQ(Ips(view.Listed(true, true, {Box(a)}, kT0 + 1s)), (std::set<std::string>{a, b}))
        << "a daemon that stops first says every service went";
    EXPECT_EQ(Ips(view.Listed(true, true, {Box(a)}, kT0 + 2500ms)), (std::set<std::string>{a, b}))
        << "counted from when it went, not from the last read";
    EXPECT_EQ(Ips(view.Listed(true, true, {Box(a)}, kT0 + 4001ms)), (std::set<std::string>{a}));
}

TEST(AvahiView, TheLastViewStaysWhileTheDaemonIsAwayOrNotSettled) {
    AvahiView view;
    view.Listed(true, true, {Box(a), Box(b)}, kT0);
    EXPECT_EQ(Ips(view.Listed(false, false, {}, kT0 + 1min)), (std::set<std::string>{a, b}))
        << "away: nothing is gone";
    // Back, and not all said yet: what it says now, and the last view beside.
    EXPECT_EQ(Ips(view.Listed(true, false, {Box(c)}, kT0 + 2min)),
              (std::set<std::string>{a, b, c}));
    // Gone again before it settled: what it had said counts as well.
    EXPECT_EQ(Ips(view.Listed(false, false, {}, kT0 + 3min)), (std::set<std::string>{a, b, c}));
}

TEST(AvahiView, AskedDirectlyTheLastViewGivesWayAfterTheGrace) {
    AvahiView view;
    view.Listed(true, true, {Box(a)}, kT0);
    view.Direct(kT0);
    EXPECT_FALSE(view.DirectSettled());
    view.Direct(kT0 + AvahiView::kDirectGrace - 1ms);
    EXPECT_EQ(Ips(view.Listed(false, false, {}, kT0 + 9s)), (std::set<std::string>{a}));
    view.Direct(kT0 + AvahiView::kDirectGrace);
    EXPECT_TRUE(view.DirectSettled());
    EXPECT_TRUE(view.Listed(false, false, {}, kT0 + 11s).empty());
    // Avahi back, then away again: the grace starts anew.
    view.Back();
    view.Listed(true, true, {Box(b)}, kT0 + 1min);
    view.Direct(kT0 + 2min);
    view.Direct(kT0 + 2min + 5s);
    EXPECT_FALSE(view.DirectSettled());
    view.Clear();
    EXPECT_TRUE(view.DirectSettled()) << "a fresh list forgets the last view";
}

}  // namespace
