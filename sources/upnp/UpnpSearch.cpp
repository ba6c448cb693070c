#include "UpnpSearch.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/multicast.hpp>

namespace upnp {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr int kReceiveBuffer = 1 << 20;

udp::endpoint Group() {
    return {asio::ip::make_address_v4(kGroup), kPort};
}

}  // namespace

struct UpnpSearch::Socket {
    explicit Socket(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    std::string localIp;  // "" for the listener
    udp::endpoint sender;
    std::array<char, kMaxMessageBytes + 1> buffer{};
};

UpnpSearch::UpnpSearch(asio::io_context& io, http::Fetcher& fetcher)
    : io_(io), fetcher_(fetcher), repeat_(io), random_(std::random_device{}()) {}

UpnpSearch::~UpnpSearch() {
    Stop();
}

void UpnpSearch::Open(const std::vector<LocalAddress>& addresses) {
    std::set<std::string> wanted;
    for (const LocalAddress& a : addresses) wanted.insert(a.ip);
    for (auto it = senders_.begin(); it != senders_.end();) {
        if (wanted.erase((*it)->localIp) != 0) {
            ++it;
            continue;
        }
        boost::system::error_code ignored;
        (*it)->socket.close(ignored);
        it = senders_.erase(it);
    }
    for (const std::string& ip : wanted) {
        auto s = std::make_shared<Socket>(io_);
        boost::system::error_code ec;
        const auto local = asio::ip::make_address_v4(ip, ec);
        if (ec) continue;
        s->socket.open(udp::v4(), ec);
        if (!ec) s->socket.bind(udp::endpoint(local, 0), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::outbound_interface(local), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::hops(2), ec);  // UPnP's default TTL
        if (!ec) s->socket.set_option(asio::ip::multicast::enable_loopback(false), ec);
        // Every device of a LAN answers one search within MX seconds.
        if (!ec) s->socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
        if (ec) continue;
        MulticastAllOff(s->socket.native_handle());
        s->localIp = ip;
        senders_.push_back(s);
        Receive(s);
    }
    OpenListener(addresses);
}

void UpnpSearch::OpenListener(const std::vector<LocalAddress>& addresses) {
    boost::system::error_code ec;
    if (!listener_) {
        auto s = std::make_shared<Socket>(io_);
        s->socket.open(udp::v4(), ec);
        if (!ec) {
            // Beside the vendors' SSDP worker on port 1900 (see its set-up).
            const int on = 1;
            setsockopt(s->socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
            s->socket.set_option(udp::socket::reuse_address(true), ec);
        }
        if (!ec) MulticastAllOff(s->socket.native_handle());
        if (!ec) s->socket.bind(Group(), ec);
        if (ec) return;  // announcements go unheard; the searches still find every device
        listener_ = s;
        Receive(s);
    }
    for (const LocalAddress& a : addresses) {
        if (joined_.count(a.ip) != 0) continue;
        const auto local = asio::ip::make_address_v4(a.ip, ec);
        if (ec) continue;
        listener_->socket.set_option(
            asio::ip::multicast::join_group(asio::ip::make_address_v4(kGroup), local), ec);
        if (!ec) joined_.insert(a.ip);
    }
}

void UpnpSearch::Receive(const std::shared_ptr<Socket>& socket) {
    socket->socket.async_receive_from(
        asio::buffer(socket->buffer), socket->sender,
        [this, socket](const boost::system::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted || !socket->socket.is_open()) return;
            if (!ec && n <= kMaxMessageBytes) {
                Handle(socket->buffer.data(), n, socket->sender.address().to_string());
            }
            Receive(socket);
        });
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
    std::lock_guard<std::mutex> guard(lock_);
    table_.Put(key, claim);
}

// By value: callers pass keys that live in the maps this erases from.
void UpnpSearch::Forget(std::string key) {
    const auto found = roots_.find(key);
    if (found == roots_.end()) return;
    byUuid_.erase(found->second.uuid + "|" + found->second.ip);
    if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
    roots_.erase(found);
    std::lock_guard<std::mutex> guard(lock_);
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
    const std::string request = SearchRequest(kSearchMx);
    for (const auto& s : senders_) {
        boost::system::error_code ignored;
        s->socket.send_to(asio::buffer(request), Group(), 0, ignored);
    }
    if (--copiesLeft <= 0) return;
    repeat_.expires_after(std::chrono::milliseconds(100 + random_() % 201));
    repeat_.async_wait([this, copiesLeft](const boost::system::error_code& ec) {
        if (!ec) SendSearches(copiesLeft);
    });
}

void UpnpSearch::Search(const std::vector<LocalAddress>& addresses) {
    ++searches_;
    Expire();
    Open(addresses);
    repeat_.cancel();
    SendSearches(2);
}

void UpnpSearch::Clear() {
    roots_.clear();
    byUuid_.clear();
    perAddress_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    table_.Clear();
}

void UpnpSearch::Stop() {
    repeat_.cancel();
    boost::system::error_code ignored;
    for (const auto& s : senders_) s->socket.close(ignored);
    senders_.clear();
    if (listener_) listener_->socket.close(ignored);
    listener_.reset();
    joined_.clear();
}

std::vector<HeldClaim> UpnpSearch::Claims() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Claims();
}

size_t UpnpSearch::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}

}  // namespace upnp
