/*
 * Wires UpnpState to real sockets, timers and the shared Fetcher. Datagrams, searches and timer
 * wake-ups go into the state, and Apply carries out the sends and fetches it returns, reports its
 * refusals, then re-arms the timer. Fetch completions return through a weak flag and the timers'
 * stopped state, so none reaches the state once this has stopped or been destroyed.
 */
#include "UpnpSearch.h"

#include <random>
#include <string>
#include <utility>

namespace upnp {

namespace asio = boost::asio;

UpnpSearch::UpnpSearch(asio::io_context& io, http::Fetcher& fetcher, ClaimSink& sink,
                       ShellTimers::ClockFn now)
    : fetcher_(fetcher),
      state_(sink, std::mt19937(std::random_device{}())),
      // TTL 2: UPnP's default.
      sockets_(io, kGroup, kPort, 2, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender, const std::string&) {
                   // Each datagram is stamped with the timers' clock, the same one the state's
                   // other calls get.
                   Apply(state_.Receive(data, len, sender, timers_.Now()));
               }),
      timers_(
          io,
          ShellTimers::HooksOf(state_, [this](Clock::time_point at) { Apply(state_.Wake(at)); }),
          std::move(now)) {}

UpnpSearch::~UpnpSearch() {
    Stop();
}

void UpnpSearch::Apply(Actions actions) {
    for (const GroupSend& send : actions.sends) sockets_.SendFrom(send.fromIp, send.text);
    for (FetchOrder& order : actions.fetches) {
        // An unparsable LOCATION is reported to the state as a failed fetch, so it is not left
        // waiting for a completion.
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
                                               // alive_ expires when this is destroyed, and Stop
                                               // sets the timers' stopped state; either way the
                                               // result is dropped.
                                               if (alive.expired() || timers_.Stopped()) return;
                                               state_.Fetched(fetch, result.ok, result.body);
                                               timers_.PublishSettled();
                                           });
        // A refused fetch is handed back to the state with the time, to be ordered again at a
        // later wake-up.
        if (!queued) state_.Refused(order.fetch, timers_.Now());
    }
    said_.Update(state_.OffLink(), state_.Refused(), kMaxRoots);
    // Arming comes after every action has been applied, so the timer follows the state's next
    // wake-up as it now stands.
    timers_.Arm();
    timers_.PublishSettled();
}

void UpnpSearch::Search(const SearchRound& round) {
    // The sockets follow the round's addresses before the state's sends are applied, since those
    // sends go out from those addresses.
    sockets_.Follow(round.addresses);
    Apply(state_.Search(round, timers_.Now()));
}

void UpnpSearch::Clear() {
    state_.Clear();
    timers_.Arm();
}

void UpnpSearch::Stop() {
    // The timers stop before the sockets close.
    timers_.Stop();
    sockets_.Close();
}

}  // namespace upnp
