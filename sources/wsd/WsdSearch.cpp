#include "WsdSearch.h"

#include <random>
#include <utility>

namespace wsd {

namespace asio = boost::asio;

WsdSearch::WsdSearch(asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink)
    : fetcher_(fetcher),
      state_(sink, std::mt19937_64(std::random_device{}())),
      sockets_(io, kGroup, kPort, 1, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender,
                      const std::string& localIp) {
                   Apply(state_.Receive(data, len, sender, localIp, Clock::now()));
               }),
      timer_(io),
      windowEnd_(io) {}

WsdSearch::~WsdSearch() {
    Stop();
}

void WsdSearch::Apply(const Actions& actions) {
    if (stopped_) return;
    for (const Outgoing& datagram : actions.datagrams) {
        if (datagram.from.empty()) {
            sockets_.Send(datagram.text);
        } else {
            sockets_.SendFrom(datagram.from, datagram.text);
        }
    }
    for (const MetadataFetch& fetch : actions.fetches) Fetch(fetch);
    said_.Update(state_.OffLink(), state_.Refused(), kMaxEndpoints);
    Arm();
    PublishSettled();
}

void WsdSearch::Fetch(const MetadataFetch& fetch) {
    bool accepted = false;
    // The state checked the XAddr against the sender already; parsed again
    // only to fill the request.
    if (const std::optional<http::Url> url = http::ParseHttpUrl(fetch.xaddr, fetch.ip)) {
        http::Request request;
        request.url = *url;
        request.method = "POST";
        request.contentType = "application/soap+xml";
        request.body = fetch.body;
        request.announced = !fetch.answered;
        accepted = fetcher_.Fetch(
            std::move(request), [this, key = fetch.key, xaddr = fetch.xaddr](http::Result result) {
                if (stopped_) return;  // no claim after Stop
                if (result.ok) {
                    state_.MetadataArrived(key, xaddr, result.body.data(), result.body.size());
                } else {
                    state_.FetchFailed(key);
                }
                PublishSettled();
            });
    }
    state_.FetchStarted(fetch.key, accepted, Clock::now());
}

void WsdSearch::Arm() {
    const std::optional<Clock::time_point> next = state_.NextWake();
    if (!next) {
        timer_.cancel();
        return;
    }
    // Re-arming cancels the wait before; a wake-up already queued still
    // runs, which Wake takes as early and does nothing but what is due.
    timer_.expires_at(*next);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) Apply(state_.Wake(Clock::now()));
    });
}

void WsdSearch::PublishSettled() {
    if (stopped_) return;
    const Clock::time_point now = Clock::now();
    const bool settled = state_.Settled(now);
    settled_.store(settled);
    const std::optional<Clock::time_point> end = state_.WindowEnd();
    // Past the window, what is left is fetches: their ends publish again.
    if (settled || !end || *end <= now || *end == windowArmed_) return;
    windowArmed_ = end;
    windowEnd_.expires_at(*end);
    windowEnd_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        windowArmed_.reset();
        PublishSettled();
    });
}

void WsdSearch::Search(const SearchRound& round) {
    if (stopped_) return;
    sockets_.Follow(round.addresses);
    state_.Follow(round);
    Apply(state_.Search(Clock::now()));
}

void WsdSearch::Clear() {
    state_.Clear();
}

void WsdSearch::Stop() {
    stopped_ = true;
    timer_.cancel();
    windowEnd_.cancel();
    sockets_.Close();
}

}  // namespace wsd
