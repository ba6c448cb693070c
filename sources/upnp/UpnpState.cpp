/*
 * Keeps UPnP discovery state as plain calls that each take `now`: Search, Receive and Wake first
 * drop roots whose max-age passed, then return the group sends and description fetches to do.
 * Roots are keyed "LOCATION|sender" in roots_, byUuid_ maps "uuid|sender" to that key for byebyes,
 * and perAddress_ counts each sender's roots; Forget keeps the three maps and the sink in step.
 * Every FetchOrder comes back by its key through Fetched or Refused, which clear `fetching`;
 * Refused puts the key in retries_, which Wake drains.
 */
#include "UpnpState.h"

#include <utility>

#include "sources/http/HttpUrl.h"

namespace upnp {

UpnpState::UpnpState(ClaimSink& sink, std::mt19937 random)
    : sink_(sink), random_(std::move(random)) {}

Actions UpnpState::Search(const SearchRound& round, Clock::time_point now) {
    // After this increment a root's failedAtSearch no longer matches, so a fetch that failed in
    // the previous search may be ordered again.
    ++searches_;
    Expire(now);
    // A refused fetch is asked again within its own search only; in this
    // one, its device's answer asks for it like any undescribed device's.
    retries_.clear();
    // Copies go out only from this round's addresses; an address gone from the round gets no
    // second copy either.
    addresses_.clear();
    for (const LocalAddress& address : round.addresses) addresses_.push_back(address.ip);
    scope_.Follow(round);
    Actions actions;
    SendCopy(actions);
    lastCopy_ = now;
    // The spread is kRepeatSpread + 1 so the modulo yields 0 to 200 ms inclusive; a draw of 1234
    // gives 1234 % 201 = 28, so the second copy is due 128 ms after the first.
    const auto spread = static_cast<unsigned>(kRepeatSpread.count()) + 1;
    // Overwrites a second copy still pending from the previous search.
    secondCopy_ = now + kRepeatMin + std::chrono::milliseconds(random_() % spread);
    return actions;
}

Actions UpnpState::Receive(const char* data, size_t len, const std::string& sender,
                           Clock::time_point now) {
    Actions actions;
    // The scope check comes before parsing, so off-link datagrams are counted even when malformed.
    if (!scope_.Allows(sender)) {
        ++offLink_;
        return actions;
    }
    const std::optional<Announcement> a = ParseAnnouncement(data, len);
    if (!a) return actions;
    // Expiring first means a root whose max-age ran out is created anew rather than refreshed.
    Expire(now);
    if (a->kind == Announcement::Kind::ByeBye) {
        // Only the device's own address speaks for it.
        const auto found = byUuid_.find(a->uuid + "|" + sender);
        // The key includes the sender, so a byebye from any other address finds nothing.
        if (found != byUuid_.end()) Forget(found->second);
        return actions;
    }
    // A LOCATION on another host is never fetched, and says nothing of
    // this one either.
    if (!http::ParseHttpUrl(a->location, sender)) return actions;
    const std::string key = a->location + "|" + sender;
    const bool answer = a->kind == Announcement::Kind::Response;
    auto found = roots_.find(key);
    if (found == roots_.end()) {
        // The per-sender cap is checked before MakeRoom, so a sender at its limit never evicts
        // another sender's root.
        if (perAddress_[sender] >= kMaxRootsPerAddress) return actions;
        // Only an M-SEARCH answer may evict an unproven root; a NOTIFY arriving at kMaxRoots is
        // refused and counted.
        if (!MakeRoom(answer)) {
            ++refused_;
            return actions;
        }
        ++perAddress_[sender];
        Root root;
        root.ip = sender;
        root.location = a->location;
        root.uuid = a->uuid;
        found = roots_.emplace(key, root).first;
        byUuid_[a->uuid + "|" + sender] = key;
    }
    Root& root = found->second;
    // Once proven, a root stays proven; a later NOTIFY does not clear it.
    root.proven = root.proven || answer;
    // Every announcement moves expiry forward, but describedUntil stays where the last good fetch
    // set it, so the description is fetched again once that passes even while the device keeps
    // announcing.
    root.expires = now + std::chrono::seconds(a->maxAge);
    // describedUntil starts at the clock's epoch, so a root never described is never fresh.
    const bool fresh = now < root.describedUntil;
    const bool waiting = root.failed && root.failedAtSearch == searches_;
    // A refused fetch is paced by its retry, not by how often the device
    // speaks (both copies of a search answered, its NOTIFYs).
    const auto retry = retries_.find(key);
    const bool paced = retry != retries_.end() && now < retry->second;
    // Both copies of one search answered give one fetch: the first order sets `fetching`, which
    // blocks the second.
    if (!fresh && !root.fetching && !waiting && !paced) Order(key, actions);
    return actions;
}

Actions UpnpState::Wake(Clock::time_point now) {
    Expire(now);
    Actions actions;
    // Reset after sending so WindowEnd can start counting from lastCopy_.
    if (secondCopy_ && *secondCopy_ <= now) {
        secondCopy_.reset();
        SendCopy(actions);
        lastCopy_ = now;
    }
    // Due keys are collected first because the loop below erases from retries_.
    std::vector<std::string> due;
    for (const auto& [key, at] : retries_) {
        if (at <= now) due.push_back(key);
    }
    for (const std::string& key : due) {
        retries_.erase(key);
        const auto found = roots_.find(key);
        // A due key whose root was forgotten or is already fetching is dropped.
        if (found != roots_.end() && !found->second.fetching) Order(key, actions);
    }
    return actions;
}

std::optional<UpnpState::Clock::time_point> UpnpState::NextWake() const {
    // The earliest of the pending second copy and every retry time; nullopt when there is neither.
    std::optional<Clock::time_point> next = secondCopy_;
    for (const auto& [key, at] : retries_) {
        if (!next || at < *next) next = at;
    }
    return next;
}

bool UpnpState::Settled(Clock::time_point now) const {
    if (searches_ == 0) return true;
    const std::optional<Clock::time_point> end = WindowEnd();
    // Not settled while the second copy is pending (WindowEnd is nullopt), the window is open, or
    // a refused fetch awaits its retry; failed fetches do not hold it back.
    if (!end || now < *end || !retries_.empty()) return false;
    for (const auto& [key, root] : roots_) {
        if (root.fetching) return false;
    }
    return true;
}

std::optional<UpnpState::Clock::time_point> UpnpState::WindowEnd() const {
    if (searches_ == 0 || secondCopy_) return std::nullopt;
    // With kSearchMx = 1, a last copy sent at t gives an end of t + 1 s.
    return lastCopy_ + kAnswerWindow;
}

void UpnpState::Order(const std::string& key, Actions& actions) {
    Root& root = roots_.at(key);
    // Set before the order leaves, so datagrams heard during the fetch order nothing more.
    root.fetching = true;
    // The order replaces any pending retry of the same key.
    retries_.erase(key);
    actions.fetches.push_back(FetchOrder{key, root.location, root.ip, root.proven});
}

bool UpnpState::MakeRoom(bool proven) {
    if (roots_.size() < kMaxRoots) return true;
    if (!proven) return false;
    // Evicts the first unproven root in key order; Forget also removes its claim from the sink.
    for (const auto& [key, root] : roots_) {
        // A fetch still running for it ends unheard (Fetched drops it).
        if (root.proven) continue;
        Forget(key);
        // Returns at once because Forget erased the entry this loop stands on.
        return true;
    }
    return false;
}

void UpnpState::Fetched(const std::string& fetch, bool ok, const std::string& body) {
    const auto found = roots_.find(fetch);
    // An outcome for a root forgotten since is dropped.
    if (found == roots_.end()) return;
    Root& root = found->second;
    root.fetching = false;
    const std::optional<Description> d =
        ok ? ParseDescription(body.data(), body.size()) : std::nullopt;
    if (!d) {
        // A failure leaves describedUntil and any claim published earlier as they were.
        root.failed = true;
        root.failedAtSearch = searches_;
        return;
    }
    root.failed = false;
    // A read description proves the root even if it was only ever announced by NOTIFY.
    root.proven = true;
    // The description is reused until the max-age of the announcement current when the fetch
    // ended.
    root.describedUntil = root.expires;
    Publish(fetch, *d);
}

void UpnpState::Refused(const std::string& fetch, Clock::time_point now) {
    const auto found = roots_.find(fetch);
    if (found == roots_.end()) return;
    found->second.fetching = false;
    // Overwrites any earlier retry time for the same key.
    retries_[fetch] = now + kRefusedRetry;
}

void UpnpState::Publish(const std::string& key, const Description& d) {
    const Root& root = roots_.at(key);
    // A description with no devices publishes nothing and leaves an earlier claim under this key
    // in place.
    if (d.devices.empty()) return;
    const Device* shown = &d.devices.front();
    bool listed = false;
    for (const Device& device : d.devices) {
        // The first MediaServer in list order is shown, root or embedded; without one the root
        // device is shown and the claim only enriches.
        if (IsMediaServer(device.deviceType)) {
            shown = &device;
            listed = true;
            break;
        }
    }
    const Device& top = d.devices.front();
    // Each field comes from the shown device, falling back to the root device's when empty.
    auto either = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
    StorageClaim claim;
    claim.ip = root.ip;
    claim.enrichOnly = !listed;
    claim.name = either(shown->friendlyName, top.friendlyName);
    claim.model = either(shown->modelName, top.modelName);
    claim.serial = either(shown->serialNumber, top.serialNumber);
    const std::string presentation = either(shown->presentationUrl, top.presentationUrl);
    if (!presentation.empty()) {
        // The presentation URL resolves against URLBase when the description gives one, else
        // against LOCATION; one that does not resolve leaves `page` empty.
        const std::string base = d.urlBase.empty() ? root.location : d.urlBase;
        claim.page = http::ResolvePage(base, presentation, root.ip).value_or("");
    }
    sink_.Put(key, claim);
}

// By value: callers pass keys that live in the maps this erases from.
void UpnpState::Forget(std::string key) {
    const auto found = roots_.find(key);
    if (found == roots_.end()) return;
    byUuid_.erase(found->second.uuid + "|" + found->second.ip);
    // A sender's entry is erased at zero so perAddress_ holds only senders with roots.
    if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
    roots_.erase(found);
    retries_.erase(key);
    sink_.Remove(key);
}

void UpnpState::Expire(Clock::time_point now) {
    std::vector<std::string> gone;
    for (const auto& [key, root] : roots_) {
        if (root.expires < now) gone.push_back(key);
    }
    // Keys are collected first because Forget erases from roots_.
    for (const std::string& key : gone) Forget(key);
}

void UpnpState::SendCopy(Actions& actions) const {
    const std::string request = SearchRequest(kSearchMx);
    // One GroupSend per local address, all with the same request text.
    for (const std::string& ip : addresses_) actions.sends.push_back(GroupSend{ip, request});
}

void UpnpState::Clear() {
    // addresses_, secondCopy_, searches_ and the counters are kept.
    roots_.clear();
    byUuid_.clear();
    perAddress_.clear();
    retries_.clear();
    sink_.Clear();
}

}  // namespace upnp
