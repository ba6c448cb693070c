/*
 * Runs WsdState on Asio. Datagrams heard by the group sockets and timer wake-ups are fed into the
 * state, and every Actions it returns goes through Apply, which sends, starts fetches, updates the
 * log counts and rearms the timer. Fetch completions go back into the state through
 * MetadataArrived or FetchFailed, and each is followed by publishing Settled. After Stop, Apply
 * and the completions check timers_.Stopped() and do nothing.
 */
#include "WsdSearch.h"

#include <random>
#include <utility>

namespace wsd {

namespace asio = boost::asio;

// Members are built in declaration order, so the state exists before the sockets and timers whose
// callbacks feed it. Each callback stamps its event with timers_.Now().
WsdSearch::WsdSearch(asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink,
                     ShellTimers::ClockFn now)
    : fetcher_(fetcher),
      state_(sink, std::mt19937_64(std::random_device{}())),
      sockets_(io, kGroup, kPort, 1, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender,
                      const std::string& localIp) {
                   Apply(state_.Receive(data, len, sender, localIp, timers_.Now()));
               }),
      timers_(
          io,
          ShellTimers::HooksOf(state_, [this](Clock::time_point at) { Apply(state_.Wake(at)); }),
          std::move(now)) {}

WsdSearch::~WsdSearch() {
    Stop();
}

void WsdSearch::Apply(const Actions& actions) {
    if (timers_.Stopped()) return;
    for (const Outgoing& datagram : actions.datagrams) {
        // An empty from means every local address's socket sends it.
        if (datagram.from.empty()) {
            sockets_.Send(datagram.text);
        } else {
            sockets_.SendFrom(datagram.from, datagram.text);
        }
    }
    for (const MetadataFetch& fetch : actions.fetches) Fetch(fetch);
    said_.Update(state_.OffLink(), state_.Refused(), kMaxEndpoints);
    timers_.Arm();
    timers_.PublishSettled();
}

void WsdSearch::Fetch(const MetadataFetch& fetch) {
    // A URL that fails to parse leaves accepted false. The state then treats it as a refusal and
    // asks again after kFetchRetry.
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
                if (timers_.Stopped()) return;  // no claim after Stop
                if (result.ok) {
                    state_.MetadataArrived(key, xaddr, result.body.data(), result.body.size());
                } else {
                    state_.FetchFailed(key);
                }
                timers_.PublishSettled();
            });
    }
    state_.FetchStarted(fetch.key, accepted, timers_.Now());
}

void WsdSearch::Search(const SearchRound& round) {
    if (timers_.Stopped()) return;
    sockets_.Follow(round.addresses);
    state_.Follow(round);
    Apply(state_.Search(timers_.Now()));
}

void WsdSearch::Clear() {
    state_.Clear();
}

void WsdSearch::Stop() {
    // The timers stop first, so a datagram or fetch completion that arrives afterwards reaches a
    // stopped Apply or completion and sends or claims nothing.
    timers_.Stop();
    sockets_.Close();
}

}  // namespace wsd
