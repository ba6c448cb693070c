#include "UpnpSearch.h"

#include <random>
#include <string>
#include <utility>

namespace upnp {

namespace asio = boost::asio;

UpnpSearch::UpnpSearch(asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink)
    : fetcher_(fetcher),
      state_(sink, std::mt19937(std::random_device{}())),
      // TTL 2: UPnP's default.
      sockets_(io, kGroup, kPort, 2, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender, const std::string&) {
                   Apply(state_.Receive(data, len, sender, Clock::now()));
               }),
      timer_(io),
      windowEnd_(io) {}

UpnpSearch::~UpnpSearch() {
    Stop();
}

void UpnpSearch::Apply(Actions actions) {
    for (const GroupSend& send : actions.sends) sockets_.SendFrom(send.fromIp, send.text);
    for (FetchOrder& order : actions.fetches) {
        const std::optional<http::Url> url = http::ParseHttpUrl(order.location, order.ip);
        if (!url) {  // cannot happen: the state orders only such LOCATIONs
            state_.Fetched(order.fetch, false, {});
            continue;
        }
        http::Request request;
        request.url = *url;
        request.announced = !order.answered;
        const std::weak_ptr<bool> alive = alive_;
        const bool queued = fetcher_.Fetch(std::move(request),
                                           [this, alive, fetch = order.fetch](http::Result result) {
                                               if (alive.expired() || stopped_) return;
                                               state_.Fetched(fetch, result.ok, result.body);
                                               PublishSettled();
                                           });
        if (!queued) state_.Refused(order.fetch, Clock::now());
    }
    said_.Update(state_.OffLink(), state_.Refused(), kMaxRoots);
    Arm();
    PublishSettled();
}

void UpnpSearch::PublishSettled() {
    if (stopped_) return;
    const Clock::time_point now = Clock::now();
    const bool settled = state_.Settled(now);
    settled_.store(settled);
    const std::optional<Clock::time_point> end = state_.WindowEnd();
    // Past the window, what is left is fetches: their ends and retries
    // publish again.
    if (settled || !end || *end <= now || end == windowArmed_) return;
    windowArmed_ = end;
    windowEnd_.expires_at(*end);
    windowEnd_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
            if (ec || alive.expired() || stopped_) return;
            windowArmed_.reset();
            PublishSettled();
        });
}

void UpnpSearch::Arm() {
    if (stopped_) return;
    const std::optional<Clock::time_point> next = state_.NextWake();
    if (next == armed_) return;
    armed_ = next;
    if (!next) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(*next);  // cancels the wait for an earlier time
    timer_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
            // Aborted: re-armed or stopped; expired: `this` is gone.
            if (ec || alive.expired() || stopped_) return;
            armed_.reset();
            Apply(state_.Wake(Clock::now()));
        });
}

void UpnpSearch::Search(const SearchRound& round) {
    sockets_.Follow(round.addresses);
    Apply(state_.Search(round, Clock::now()));
}

void UpnpSearch::Clear() {
    state_.Clear();
    Arm();
}

void UpnpSearch::Stop() {
    stopped_ = true;
    armed_.reset();
    timer_.cancel();
    windowEnd_.cancel();
    sockets_.Close();
}

}  // namespace upnp
