/*
 * Implements the WS-Discovery protocol state. Search and Wake return the datagrams and fetches
 * that are due. Receive turns heard messages into endpoints keyed by urn|sender. The shell reports
 * each fetch back through FetchStarted and then through MetadataArrived or FetchFailed. Every
 * change to a row reaches the sink through Publish, and every removal goes through Drop, which
 * keeps perAddress_ and refused_ in step with endpoints_. Search resets the per-search flags
 * (heard, resolveSent, fetch), and NextWake is asked again after each call.
 */
#include "WsdState.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

// Only its pure URL checks (ParseHttpUrl, ResolvePage): no fetch starts here.
#include "sources/http/HttpUrl.h"

namespace wsd {

namespace {

// ASCII case-insensitive equality. The cast to unsigned char keeps tolower defined for bytes above
// 127, and unequal lengths fail before any byte is compared.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string BoxModel(const Metadata& metadata) {
    const std::string& model = metadata.modelName;
    // A responder program fills the model fields with its own name; a
    // ModelName that only repeats the Manufacturer is that too.
    if (SameText(model, "wsdd") || SameText(model, metadata.manufacturer)) return "";
    return model;
}

WsdState::WsdState(ClaimSink& sink, std::mt19937_64 random) : sink_(sink), random_(random) {}

std::string WsdState::NewId() {
    // Two 64-bit draws are laid out as a random UUID: the fixed 4 and the 0x8000 bit fill the
    // version and variant fields. The text is 45 characters, which fits the 48-byte buffer.
    char text[48];
    const uint64_t a = random_(), b = random_();
    std::snprintf(text, sizeof text, "urn:uuid:%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xffff),
                  static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

bool WsdState::Duplicate(const std::string& messageId) {
    // seen_ and seenOrder_ gain and lose the same ids together. Once the 4097th new id arrives,
    // the oldest is forgotten, and a later copy of it counts as new.
    if (!seen_.insert(messageId).second) return true;
    seenOrder_.push_back(messageId);
    if (seenOrder_.size() > kMaxSeenIds) {
        seen_.erase(seenOrder_.front());
        seenOrder_.pop_front();
    }
    return false;
}

Actions WsdState::Receive(const char* data, size_t len, const std::string& sender,
                          const std::string& localIp, Clock::time_point now) {
    Actions out;
    // The scope is checked before parsing, so OffLink also counts unparsable datagrams from
    // off-link senders.
    if (!scope_.Allows(sender)) {
        ++offLink_;
        return out;
    }
    const std::optional<Message> m = ParseMessage(data, len);
    if (!m || Duplicate(m->messageId)) return out;
    if (m->kind == Message::Kind::Bye) {
        // ParseMessage returns a Bye only with its one endpoint, so front() exists.
        Drop(m->endpoints.front().address + "|" + sender);
        return out;
    }
    // A match counts as an answer only when its RelatesTo names a Probe or Resolve of this search.
    // Search empties asked_, so late matches to an earlier search do not count.
    const bool answer = m->kind != Message::Kind::Hello && asked_.count(m->relatesTo) != 0;
    for (const Message::Endpoint& e : m->endpoints) {
        // A typeless Hello for an endpoint not yet kept cannot be judged a computer, so a Probe
        // goes out instead and its ProbeMatch carries the Types. A typeless Hello for a known
        // endpoint goes to Seen.
        if (m->kind == Message::Kind::Hello && e.types.empty() &&
            endpoints_.count(e.address + "|" + sender) == 0) {
            ProbeForTypes(localIp, now, out);
            continue;
        }
        Seen(e, sender, localIp, answer, now, out);
    }
    return out;
}

void WsdState::ProbeForTypes(const std::string& localIp, Clock::time_point now, Actions& out) {
    // Example: a second typeless Hello 200 ms after the first sends nothing, while one 500 ms or
    // more later sends a new Probe.
    if (typesProbe_ && now - *typesProbe_ < kAnswerWindow) return;
    typesProbe_ = now;
    // Counting this Probe as sent makes Settled wait a full answer window for its matches.
    lastSent_ = now;
    const std::string id = NewId();
    asked_.insert(id);  // its matches answer our search
    out.datagrams.push_back({localIp, ProbeMessage(id)});
}

// By value: callers may pass a key that lives in the map this erases from.
void WsdState::Drop(std::string key) {
    // The sender's count is erased when it reaches zero, so perAddress_ holds only senders with
    // rows. refused_ and the sink are cleared for the key even when it was not kept.
    const auto found = endpoints_.find(key);
    if (found != endpoints_.end()) {
        if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
        endpoints_.erase(found);
    }
    refused_.erase(key);
    sink_.Remove(key);
}

bool WsdState::MakeRoom(bool answer) {
    if (endpoints_.size() < kMaxEndpoints) return true;
    if (answer) {
        // endpoints_ is ordered by key, so the endpoint evicted is the unproven one with the
        // smallest urn|sender key, not the oldest. When every endpoint is proven, or for a Hello,
        // nothing is evicted.
        for (const auto& [key, endpoint] : endpoints_) {
            // A fetch still running for it ends unheard (the key is gone).
            if (endpoint.proven) continue;
            Drop(key);
            return true;
        }
    }
    ++turnedAway_;
    return false;
}

void WsdState::Seen(const Message::Endpoint& e, const std::string& sender,
                    const std::string& localIp, bool answer, Clock::time_point now, Actions& out) {
    const std::string key = e.address + "|" + sender;
    auto found = endpoints_.find(key);
    if (found == endpoints_.end()) {
        // A ResolveMatch may leave out the Types its ProbeMatch had.
        if (!IsComputer(e) || perAddress_[sender] >= kMaxEndpointsPerAddress || !MakeRoom(answer)) {
            // perAddress_[sender] above inserts a zero for an unknown sender; erasing it here
            // means a refused sender leaves no entry behind.
            if (perAddress_[sender] == 0) perAddress_.erase(sender);
            return;
        }
        ++perAddress_[sender];
        Endpoint fresh;
        fresh.urn = e.address;
        fresh.ip = sender;
        found = endpoints_.emplace(key, fresh).first;
        // A new endpoint starts awaited, so its row is published at once as pending until
        // metadata, a failure or the next search settles it.
        Publish(key);
    }
    Endpoint& endpoint = found->second;
    // proven only ever turns on, so a later Hello keeps what an earlier answer earned.
    endpoint.proven = endpoint.proven || answer;
    endpoint.heard = true;
    endpoint.misses = 0;
    // A refused fetch waits for its retry rather than going out again at
    // once: a flood of answers must not hammer a full fetcher.
    if (endpoint.described || endpoint.fetch != FetchState::None) return;
    // The first XAddr that ParseHttpUrl accepts for the sender is fetched, and the rest are
    // ignored.
    for (const std::string& x : e.xaddrs) {
        if (http::ParseHttpUrl(x, sender)) {
            AskFetch(key, endpoint, x, out);
            return;
        }
    }
    if (!e.xaddrs.empty() || endpoint.resolveSent) return;  // none of ours: no other host is asked
    // A Resolve goes out once per search, because Search resets resolveSent.
    endpoint.resolveSent = true;
    lastSent_ = now;
    const std::string id = NewId();
    asked_.insert(id);
    // From the address whose socket heard the match (its answer comes
    // back there); a Hello heard by the listener: from every address.
    out.datagrams.push_back({localIp, ResolveMessage(id, e.address)});
}

void WsdState::AskFetch(const std::string& key, Endpoint& endpoint, const std::string& xaddr,
                        Actions& out) {
    // fetchXaddr is kept so that Wake can ask the same XAddr again after a refusal. Each fetch
    // gets a fresh MessageID, and answered records proven at this moment.
    endpoint.fetch = FetchState::Asked;
    endpoint.fetchXaddr = xaddr;
    out.fetches.push_back(
        {key, xaddr, endpoint.ip, GetMessage(NewId(), endpoint.urn), endpoint.proven});
}

void WsdState::FetchStarted(const std::string& key, bool accepted, Clock::time_point now) {
    const auto found = endpoints_.find(key);
    // Only a fetch still Asked is updated. A report for an endpoint that was dropped, or reset by
    // a new Search, is ignored.
    if (found == endpoints_.end() || found->second.fetch != FetchState::Asked) return;
    if (accepted) {
        found->second.fetch = FetchState::Started;
        return;
    }
    found->second.fetch = FetchState::Refused;
    // Example: a refusal at t sets retryAt to t+250 ms and adds the key to refused_, which Wake
    // and NextWake scan.
    found->second.retryAt = now + kFetchRetry;
    refused_.insert(key);
}

void WsdState::MetadataArrived(const std::string& key, const std::string& xaddr, const char* data,
                               size_t len) {
    const auto found = endpoints_.find(key);
    if (found == endpoints_.end()) return;
    Ended(found->second);
    const std::optional<Metadata> m = ParseMetadata(data, len);
    // A reply that does not parse leaves the row as it is. FetchFailed only clears its pending
    // mark.
    if (!m) {
        FetchFailed(key);
        return;
    }
    found->second.metadata = *m;
    found->second.metadataFrom = xaddr;
    found->second.described = true;
    // A parsed reply proves the endpoint, since the host took the connection, and described stops
    // any further fetch.
    found->second.proven = true;
    Publish(key);
}

void WsdState::FetchFailed(const std::string& key) {
    const auto found = endpoints_.find(key);
    if (found == endpoints_.end()) return;
    Ended(found->second);
    // The row is republished only while it was pending, so repeated failures do not rewrite it.
    if (!found->second.awaited) return;
    found->second.awaited = false;
    Publish(key);
}

void WsdState::Publish(const std::string& key) {
    const Endpoint& e = endpoints_.at(key);
    StorageClaim claim;
    claim.ip = e.ip;
    claim.pending = e.awaited && !e.described;
    // The name prefers the computer name over the friendly name, and the workgroup is preferred
    // over the domain. The page is resolved against the XAddr the metadata came from, and stays
    // empty when ResolvePage refuses it.
    claim.name = !e.metadata.computer.empty() ? e.metadata.computer : e.metadata.friendlyName;
    claim.model = BoxModel(e.metadata);
    claim.workgroup = !e.metadata.workgroup.empty() ? e.metadata.workgroup : e.metadata.domain;
    if (!e.metadata.presentationUrl.empty()) {
        claim.page =
            http::ResolvePage(e.metadataFrom, e.metadata.presentationUrl, e.ip).value_or("");
    }
    sink_.Put(key, claim);
}

void WsdState::SendProbe(Clock::time_point now, Actions& out) {
    // Example with a first delay of 120 ms: copies go out at 0, 120 and 360 ms. With 250 ms they
    // go out at 0, 250 and 750 ms, because the doubled delay is capped at 500. The third copy
    // returns before scheduling anything.
    out.datagrams.push_back({"", ProbeMessage(probeId_)});
    lastSent_ = now;
    if (--probesLeft_ <= 0) return;
    nextProbe_ = now + probeDelay_;
    probeDelay_ = std::min(probeDelay_ * 2, kMaxProbeDelay);
}

Actions WsdState::Search(Clock::time_point now) {
    // Ageing: what did not answer the last search counts a miss.
    std::vector<std::string> gone;
    for (auto& [key, e] : endpoints_) {
        // An endpoint unheard in two searches in a row reaches misses 2 and is dropped below. A
        // newly added endpoint starts heard, so its first search counts no miss.
        e.misses = e.heard ? 0 : e.misses + 1;
        e.heard = false;
        e.resolveSent = false;
        e.fetch = FetchState::None;
        if (e.misses >= kMissedSearches) gone.push_back(key);
    }
    // An endpoint whose metadata did not come within its first search is
    // shown as it is.
    for (auto& [key, e] : endpoints_) {
        if (!e.awaited) continue;
        e.awaited = false;
        // Clearing awaited republishes the row without pending, except for rows about to be
        // dropped.
        if (!e.described && e.misses < kMissedSearches) Publish(key);
    }
    // refused_ is emptied because every fetch state was reset to None above.
    refused_.clear();
    for (const std::string& key : gone) Drop(key);
    probeId_ = NewId();
    asked_.clear();
    asked_.insert(probeId_);
    probesLeft_ = kProbeCopies;
    // spread is 201, so the first repeat delay is 50 to 250 ms inclusive.
    const auto spread = static_cast<uint64_t>((kMaxFirstProbeDelay - kMinProbeDelay).count() + 1);
    probeDelay_ = kMinProbeDelay + std::chrono::milliseconds(random_() % spread);
    Actions out;
    SendProbe(now, out);
    return out;
}

Actions WsdState::Wake(Clock::time_point now) {
    Actions out;
    if (probesLeft_ > 0 && now >= nextProbe_) SendProbe(now, out);
    // erase returns the next iterator, which keeps the loop valid. Each fetch asked again
    // re-enters Asked and waits for FetchStarted.
    for (auto key = refused_.begin(); key != refused_.end();) {
        Endpoint& endpoint = endpoints_.at(*key);
        if (endpoint.retryAt > now) {
            ++key;
            continue;
        }
        AskFetch(*key, endpoint, endpoint.fetchXaddr, out);
        key = refused_.erase(key);
    }
    return out;
}

std::optional<Clock::time_point> WsdState::NextWake() const {
    // Returns the earliest of the next Probe copy and every pending retry, or nullopt when neither
    // is due.
    std::optional<Clock::time_point> next;
    if (probesLeft_ > 0) next = nextProbe_;
    for (const std::string& key : refused_) {
        const Clock::time_point at = endpoints_.at(key).retryAt;
        if (!next || at < *next) next = at;
    }
    return next;
}

bool WsdState::Settled(Clock::time_point now) const {
    // Returns true before any Probe or Resolve. Otherwise it stays false until WindowEnd has
    // passed, and while any fetch is Asked, Started or Refused; None and Ended fetches do not hold
    // it.
    if (!lastSent_) return true;
    const std::optional<Clock::time_point> end = WindowEnd();
    if (!end || now < *end) return false;
    for (const auto& [key, e] : endpoints_) {
        if (e.fetch == FetchState::Asked || e.fetch == FetchState::Started ||
            e.fetch == FetchState::Refused) {
            return false;
        }
    }
    return true;
}

std::optional<Clock::time_point> WsdState::WindowEnd() const {
    // While copies remain the window has no end yet. Each Probe or Resolve sent moves lastSent_,
    // and the end moves with it.
    if (!lastSent_ || probesLeft_ > 0) return std::nullopt;
    return *lastSent_ + kAnswerWindow;
}

// The endpoint's fetch of this search is over; an endpoint whose fetch was
// of an earlier search stays None (this search may still ask for it).
void WsdState::Ended(Endpoint& endpoint) {
    if (endpoint.fetch == FetchState::Started) endpoint.fetch = FetchState::Ended;
}

void WsdState::Clear() {
    // Only the endpoint tables and the sink are emptied. seen_, asked_, the probe schedule and the
    // counters are kept.
    endpoints_.clear();
    perAddress_.clear();
    refused_.clear();
    sink_.Clear();
}

}  // namespace wsd
