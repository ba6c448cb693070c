// The timers every LAN source's shell shares, on a real io_context with the
// clock the shell is given: a wake-up at the state's time with that clock's
// now, re-arming for the same time keeps one wait, the settled flag
// published again at the window's end, and nothing after Stop or after the
// timers are gone. No assertion on how fast anything happens.
#include "sources/net/ShellTimers.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = ShellTimers::Clock;
using namespace std::chrono_literals;

// A state whose next wake-up and window the test sets; it records wake-ups.
struct FakeState {
    std::optional<Clock::time_point> next, window;
    bool settledNow = false;
    std::vector<Clock::time_point> woken;
    ShellTimers::State Hooks() {
        return {[this] { return next; },
                [this](Clock::time_point at) {
                    woken.push_back(at);
                    next.reset();
                },
                [this] { return window; }, [this](Clock::time_point) { return settledNow; }};
    }
};

// The clock the shell reads: a fixed instant, so a wake-up's time is known.
const Clock::time_point kTold = Clock::time_point(std::chrono::hours(1000));

TEST(ShellTimers, AWakeUpComesOnceWithTheShellsClock) {
    boost::asio::io_context io;
    FakeState state;
    ShellTimers timers(io, state.Hooks(), [] { return kTold; });
    state.next = Clock::now() + 5ms;
    timers.Arm();
    timers.Arm();  // the same time: the one wait runs on
    io.run_for(2s);
    ASSERT_EQ(state.woken.size(), 1u);
    EXPECT_EQ(state.woken[0], kTold) << "the shell's clock, not the system's";
}

TEST(ShellTimers, SettledIsPublishedAgainAtTheWindowsEnd) {
    boost::asio::io_context io;
    FakeState state;
    ShellTimers timers(io, state.Hooks());
    state.window = Clock::now() + 5ms;
    timers.PublishSettled();
    EXPECT_FALSE(timers.Settled());
    state.settledNow = true;  // by the window's end the state has settled
    io.run_for(2s);
    EXPECT_TRUE(timers.Settled());
}

TEST(ShellTimers, NothingAfterStopOrOnceTheTimersAreGone) {
    boost::asio::io_context io;
    FakeState state;
    {
        ShellTimers timers(io, state.Hooks());
        state.next = Clock::now() + 5ms;
        timers.Arm();
        timers.Stop();
        timers.Arm();  // stopped: not armed again
        timers.PublishSettled();
        EXPECT_TRUE(timers.Settled()) << "not published after Stop";
    }
    auto gone = std::make_unique<ShellTimers>(io, state.Hooks());
    state.next = Clock::now() + 5ms;
    gone->Arm();
    gone.reset();  // its wait completes with nobody there
    io.run_for(100ms);
    EXPECT_TRUE(state.woken.empty());
}

}  // namespace
