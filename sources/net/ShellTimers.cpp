/*
 * Drives a shell's state with two steady timers. Arm keeps the wake-up timer at the state's next
 * wake-up. PublishSettled stores the settled flag and, while the state is unsettled, waits for the
 * window's end to store it again. Stop disables both timers.
 */
#include "ShellTimers.h"

ShellTimers::ShellTimers(boost::asio::io_context& io, State state, ClockFn now)
    : state_(std::move(state)),
      now_(now ? std::move(now) : ClockFn([] { return Clock::now(); })),
      wake_(io),
      windowEnd_(io) {}

ShellTimers::~ShellTimers() {
    Stop();
}

bool ShellTimers::Live(const boost::system::error_code& ec,
                       const std::weak_ptr<bool>& alive) const {
    // Checked in this order: an expired token means `this` is gone.
    return !ec && !alive.expired() && !stopped_;
}

void ShellTimers::Arm() {
    if (stopped_) return;
    const std::optional<TimePoint> next = state_.nextWake();
    // The same time as the running wait, or still none, leaves nothing to change.
    if (next == armed_) return;
    armed_ = next;
    if (!next) {
        wake_.cancel();
        return;
    }
    wake_.expires_at(*next);  // cancels the wait for another time
    wake_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
            if (!Live(ec, alive)) return;
            // Reset first, so an Arm called from within wake sees nothing armed and can set the
            // timer again, even for the same time.
            armed_.reset();
            state_.wake(Now());
        });
}

void ShellTimers::PublishSettled() {
    if (stopped_) return;
    const TimePoint now = Now();
    const bool settled = !state_.settled || state_.settled(now);
    settled_.store(settled);
    const std::optional<TimePoint> end =
        state_.windowEnd ? state_.windowEnd() : std::optional<TimePoint>();
    // Example: the state is unsettled, its window ends in 2 s and the timer is not yet armed for
    // that end, so it is set for it. A window that has already passed, or no window at all, arms
    // nothing.
    if (settled || !end || *end <= now || end == windowArmed_) return;
    windowArmed_ = end;
    windowEnd_.expires_at(*end);
    windowEnd_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
            if (!Live(ec, alive)) return;
            // Reset for the same reason as armed_, so the call below can re-arm.
            windowArmed_.reset();
            PublishSettled();
        });
}

void ShellTimers::Stop() {
    // Set first, so a completion already queued returns at Live.
    stopped_ = true;
    armed_.reset();
    windowArmed_.reset();
    wake_.cancel();
    windowEnd_.cancel();
}
