#include "WsdSearch.h"

#include <cstdio>

namespace wsd {

namespace asio = boost::asio;

namespace {
constexpr size_t kMaxSeenIds = 4096;
}

WsdSearch::WsdSearch(asio::io_context& io, http::Fetcher& fetcher)
    : fetcher_(fetcher),
      sockets_(io, kGroup, kPort, 1, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender,
                      const std::string& localIp) { Handle(data, len, sender, localIp); }),
      repeat_(io),
      random_(std::random_device{}()) {}

WsdSearch::~WsdSearch() {
    Stop();
}

std::string WsdSearch::NewId() {
    char text[48];
    const uint64_t a = random_(), b = random_();
    std::snprintf(text, sizeof text, "urn:uuid:%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xffff),
                  static_cast<unsigned>(a & 0xfff),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return text;
}

bool WsdSearch::Duplicate(const std::string& messageId) {
    if (!seen_.insert(messageId).second) return true;
    seenOrder_.push_back(messageId);
    if (seenOrder_.size() > kMaxSeenIds) {
        seen_.erase(seenOrder_.front());
        seenOrder_.pop_front();
    }
    return false;
}

void WsdSearch::Handle(const char* data, size_t len, const std::string& sender,
                       const std::string& localIp) {
    const std::optional<Message> m = ParseMessage(data, len);
    if (!m || Duplicate(m->messageId)) return;
    if (m->kind == Message::Kind::Bye) {
        Drop(m->endpoints.front().address + "|" + sender);
        return;
    }
    for (const Message::Endpoint& e : m->endpoints) Seen(e, sender, localIp);
}

// By value: callers may pass a key that lives in the map this erases from.
void WsdSearch::Drop(std::string key) {
    const auto found = endpoints_.find(key);
    if (found != endpoints_.end()) {
        if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
        endpoints_.erase(found);
    }
    table_.Remove(key);
}

void WsdSearch::Seen(const Message::Endpoint& e, const std::string& sender,
                     const std::string& localIp) {
    const std::string key = e.address + "|" + sender;
    auto found = endpoints_.find(key);
    if (found == endpoints_.end()) {
        // A ResolveMatch may leave out the Types its ProbeMatch had.
        if (!IsComputer(e) || endpoints_.size() >= kMaxEndpoints ||
            perAddress_[sender] >= kMaxEndpointsPerAddress) {
            return;
        }
        ++perAddress_[sender];
        Endpoint fresh;
        fresh.urn = e.address;
        fresh.ip = sender;
        found = endpoints_.emplace(key, fresh).first;
        Publish(key);
    }
    Endpoint& endpoint = found->second;
    endpoint.heard = true;
    endpoint.misses = 0;
    if (endpoint.described || endpoint.fetchSent) return;
    for (const std::string& x : e.xaddrs) {
        if (http::ParseHttpUrl(x, sender)) {
            Fetch(key, x);
            return;
        }
    }
    if (!e.xaddrs.empty() || endpoint.resolveSent) return;  // none of ours: no other host is asked
    endpoint.resolveSent = true;
    // From the address whose socket heard the match (its answer comes
    // back there); a Hello heard by the listener: from every address.
    const std::string resolve = ResolveMessage(NewId(), e.address);
    if (!localIp.empty()) {
        sockets_.SendFrom(localIp, resolve);
    } else {
        sockets_.Send(resolve);
    }
}

void WsdSearch::Fetch(const std::string& key, const std::string& xaddr) {
    Endpoint& endpoint = endpoints_.at(key);
    const std::optional<http::Url> url = http::ParseHttpUrl(xaddr, endpoint.ip);
    if (!url) return;
    endpoint.fetchSent = true;
    http::Request request;
    request.url = *url;
    request.method = "POST";
    request.contentType = "application/soap+xml";
    request.body = GetMessage(NewId(), endpoint.urn);
    fetcher_.Fetch(std::move(request), [this, key, xaddr](http::Result result) {
        const auto found = endpoints_.find(key);
        if (found == endpoints_.end() || !result.ok) return;
        const std::optional<Metadata> m = ParseMetadata(result.body.data(), result.body.size());
        if (!m) return;
        found->second.metadata = *m;
        found->second.metadataFrom = xaddr;
        found->second.described = true;
        Publish(key);
    });
}

void WsdSearch::Publish(const std::string& key) {
    const Endpoint& e = endpoints_.at(key);
    StorageClaim claim;
    claim.ip = e.ip;
    claim.name = !e.metadata.computer.empty() ? e.metadata.computer : e.metadata.friendlyName;
    claim.model = e.metadata.modelName;
    claim.workgroup = !e.metadata.workgroup.empty() ? e.metadata.workgroup : e.metadata.domain;
    if (!e.metadata.presentationUrl.empty()) {
        claim.page =
            http::ResolvePage(e.metadataFrom, e.metadata.presentationUrl, e.ip).value_or("");
    }
    table_.Put(key, claim);
}

void WsdSearch::SendProbes(int copiesLeft, std::chrono::milliseconds delay) {
    sockets_.Send(ProbeMessage(probeId_));
    if (--copiesLeft <= 0) return;
    repeat_.expires_after(delay);
    repeat_.async_wait([this, copiesLeft, delay](const boost::system::error_code& ec) {
        if (!ec) SendProbes(copiesLeft, std::min(delay * 2, std::chrono::milliseconds(500)));
    });
}

void WsdSearch::Search(const std::vector<LocalAddress>& addresses) {
    // Ageing: what did not answer the last search counts a miss.
    std::vector<std::string> gone;
    for (auto& [key, e] : endpoints_) {
        e.misses = e.heard ? 0 : e.misses + 1;
        e.heard = false;
        e.resolveSent = false;
        e.fetchSent = false;
        if (e.misses >= kMissedSearches) gone.push_back(key);
    }
    for (const std::string& key : gone) Drop(key);
    sockets_.Follow(addresses);
    probeId_ = NewId();
    repeat_.cancel();
    // WS-Discovery's repeat: a first delay of 50 to 250 ms, doubled each time.
    SendProbes(3, std::chrono::milliseconds(50 + random_() % 201));
}

void WsdSearch::Clear() {
    endpoints_.clear();
    perAddress_.clear();
    table_.Clear();
}

void WsdSearch::Stop() {
    repeat_.cancel();
    sockets_.Close();
}

}  // namespace wsd
