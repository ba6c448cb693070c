// The timing that every LAN source's shell shares around its pure state, on
// the io thread: one wake-up timer armed at the state's next wake-up, the
// settled flag (read from any thread) published again when the answer
// window ends, one stop guard that every completion checks, and the clock
// the shell reads "now" from (the host's; tests give their own).
//
// Rules: re-arming for the same time keeps the wait that runs; a wake-up
// that was already due when the timer was re-armed still runs, and the
// state takes it as early (it does nothing but what is due). After Stop no
// wake-up and no publishing happens, and no completion touches the shell.
//
// Threads: every member on the io thread, but Settled (any thread).
// Ownership: owns its two timers; a completion that runs after the timers'
// owner is gone does nothing (a token it holds has expired).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ShellTimers {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using ClockFn = std::function<TimePoint()>;

    // What the timers ask the shell's state. `windowEnd` and `settled` may
    // be empty: a shell that publishes no settled flag.
    struct State {
        std::function<std::optional<TimePoint>()> nextWake;
        std::function<void(TimePoint now)> wake;  // a due wake-up: the state's Wake, applied
        std::function<std::optional<TimePoint>()> windowEnd;
        std::function<bool(TimePoint now)> settled;
    };

    // The hooks of a pure state with NextWake(), WindowEnd() and
    // Settled(now), whose due wake-ups `wake` applies.
    template <class PureState>
    static State HooksOf(PureState& state, std::function<void(TimePoint now)> wake) {
        return {[&state] { return state.NextWake(); }, std::move(wake),
                [&state] { return state.WindowEnd(); },
                [&state](TimePoint now) { return state.Settled(now); }};
    }

    ShellTimers(boost::asio::io_context& io, State state, ClockFn now = {});
    ~ShellTimers();
    ShellTimers(const ShellTimers&) = delete;
    ShellTimers& operator=(const ShellTimers&) = delete;

    TimePoint Now() const { return now_(); }
    // The wake-up timer at the state's next wake-up (none: cancelled).
    void Arm();
    // Stores whether the state has settled now; while it has not, publishes
    // again when its answer window ends (past the window, what is left
    // publishes itself: a fetch's end, a sweep's wake-up).
    void PublishSettled();
    // Any thread: the last published settled flag (true before any search).
    bool Settled() const { return settled_.load(); }
    void Stop();
    bool Stopped() const { return stopped_; }

private:
    // Whether a completion may still act: not cancelled, not stopped, its
    // owner alive.
    bool Live(const boost::system::error_code& ec, const std::weak_ptr<bool>& alive) const;

    State state_;
    ClockFn now_;
    boost::asio::steady_timer wake_;
    boost::asio::steady_timer windowEnd_;
    std::optional<TimePoint> armed_;        // what wake_ waits for
    std::optional<TimePoint> windowArmed_;  // what windowEnd_ waits for
    std::atomic<bool> settled_{true};
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
