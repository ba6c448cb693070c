#include "UpnpSearch.h"

namespace upnp {

namespace asio = boost::asio;

UpnpSearch::UpnpSearch(asio::io_context& io, http::Fetcher& fetcher)
    : fetcher_(fetcher),
      // TTL 2: UPnP's default.
      sockets_(io, kGroup, kPort, 2, kMaxMessageBytes,
               [this](const char* data, size_t len, const std::string& sender, const std::string&) {
                   Handle(data, len, sender);
               }),
      repeat_(io),
      random_(std::random_device{}()) {}

UpnpSearch::~UpnpSearch() {
    Stop();
}

void UpnpSearch::Handle(const char* data, size_t len, const std::string& sender) {
    const std::optional<Announcement> a = ParseAnnouncement(data, len);
    if (!a) return;
    Expire();
    if (a->kind == Announcement::Kind::ByeBye) {
        // Only the device's own address speaks for it.
        const auto found = byUuid_.find(a->uuid + "|" + sender);
        if (found != byUuid_.end()) Forget(found->second);
        return;
    }
    // A LOCATION on another host is never fetched, and says nothing of
    // this one either.
    if (!http::ParseHttpUrl(a->location, sender)) return;
    const std::string key = a->location + "|" + sender;
    auto found = roots_.find(key);
    if (found == roots_.end()) {
        if (roots_.size() >= kMaxRoots || perAddress_[sender] >= kMaxRootsPerAddress) return;
        ++perAddress_[sender];
        Root root;
        root.ip = sender;
        root.location = a->location;
        root.uuid = a->uuid;
        found = roots_.emplace(key, root).first;
        byUuid_[a->uuid + "|" + sender] = key;
    }
    Root& root = found->second;
    root.expires = Clock::now() + std::chrono::seconds(a->maxAge);
    const bool fresh = Clock::now() < root.describedUntil;
    const bool waiting = root.failed && root.failedAtSearch == searches_;
    if (!fresh && !root.fetching && !waiting) Fetch(key);
}

void UpnpSearch::Fetch(const std::string& key) {
    Root& root = roots_.at(key);
    const std::optional<http::Url> url = http::ParseHttpUrl(root.location, root.ip);
    if (!url) return;
    http::Request request;
    request.url = *url;
    root.fetching = true;
    const bool queued = fetcher_.Fetch(std::move(request), [this, key](http::Result result) {
        const auto found = roots_.find(key);
        if (found == roots_.end()) return;
        Root& r = found->second;
        r.fetching = false;
        const std::optional<Description> d =
            result.ok ? ParseDescription(result.body.data(), result.body.size()) : std::nullopt;
        if (!d) {
            r.failed = true;
            r.failedAtSearch = searches_;
            return;
        }
        r.failed = false;
        r.describedUntil = r.expires;
        Publish(key, *d);
    });
    if (!queued) root.fetching = false;
}

void UpnpSearch::Publish(const std::string& key, const Description& d) {
    const Root& root = roots_.at(key);
    if (d.devices.empty()) return;
    const Device* shown = &d.devices.front();
    bool listed = false;
    for (const Device& device : d.devices) {
        if (IsMediaServer(device.deviceType)) {
            shown = &device;
            listed = true;
            break;
        }
    }
    const Device& top = d.devices.front();
    auto either = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
    StorageClaim claim;
    claim.ip = root.ip;
    claim.enrichOnly = !listed;
    claim.name = either(shown->friendlyName, top.friendlyName);
    claim.model = either(shown->modelName, top.modelName);
    claim.serial = either(shown->serialNumber, top.serialNumber);
    const std::string presentation = either(shown->presentationUrl, top.presentationUrl);
    if (!presentation.empty()) {
        const std::string base = d.urlBase.empty() ? root.location : d.urlBase;
        claim.page = http::ResolvePage(base, presentation, root.ip).value_or("");
    }
    table_.Put(key, claim);
}

// By value: callers pass keys that live in the maps this erases from.
void UpnpSearch::Forget(std::string key) {
    const auto found = roots_.find(key);
    if (found == roots_.end()) return;
    byUuid_.erase(found->second.uuid + "|" + found->second.ip);
    if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
    roots_.erase(found);
    table_.Remove(key);
}

void UpnpSearch::Expire() {
    const Clock::time_point now = Clock::now();
    std::vector<std::string> gone;
    for (const auto& [key, root] : roots_) {
        if (root.expires < now) gone.push_back(key);
    }
    for (const std::string& key : gone) Forget(key);
}

void UpnpSearch::SendSearches(int copiesLeft) {
    sockets_.Send(SearchRequest(kSearchMx));
    if (--copiesLeft <= 0) return;
    repeat_.expires_after(std::chrono::milliseconds(100 + random_() % 201));
    repeat_.async_wait([this, copiesLeft](const boost::system::error_code& ec) {
        if (!ec) SendSearches(copiesLeft);
    });
}

void UpnpSearch::Search(const std::vector<LocalAddress>& addresses) {
    ++searches_;
    Expire();
    sockets_.Follow(addresses);
    repeat_.cancel();
    SendSearches(2);
}

void UpnpSearch::Clear() {
    roots_.clear();
    byUuid_.clear();
    perAddress_.clear();
    table_.Clear();
}

void UpnpSearch::Stop() {
    repeat_.cancel();
    sockets_.Close();
}

}  // namespace upnp
