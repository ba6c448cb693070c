#include "WsdSearch.h"

#include <netinet/in.h>

#include <boost/asio/ip/multicast.hpp>

#include <cstdio>

namespace wsd {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr size_t kMaxSeenIds = 4096;
constexpr int kReceiveBuffer = 1 << 20;

udp::endpoint Group() {
    return {asio::ip::make_address_v4(kGroup), kPort};
}

}  // namespace

struct WsdSearch::Socket {
    explicit Socket(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    std::string localIp;  // "" for the listener
    udp::endpoint sender;
    std::array<char, kMaxMessageBytes + 1> buffer{};
};

WsdSearch::WsdSearch(asio::io_context& io, http::Fetcher& fetcher)
    : io_(io), fetcher_(fetcher), repeat_(io), random_(std::random_device{}()) {}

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

void WsdSearch::Open(const std::vector<LocalAddress>& addresses) {
    std::set<std::string> wanted;
    for (const LocalAddress& a : addresses) wanted.insert(a.ip);
    // Sockets of addresses that are gone close; their receives end.
    for (auto it = senders_.begin(); it != senders_.end();) {
        if (wanted.count((*it)->localIp) != 0) {
            wanted.erase((*it)->localIp);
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
        if (!ec) s->socket.set_option(asio::ip::multicast::hops(1), ec);
        if (!ec) s->socket.set_option(asio::ip::multicast::enable_loopback(false), ec);
        // A LAN of computers answers one probe at the same instant, each
        // answer over a kilobyte: room for a few hundred (capped by the
        // system's rmem_max); a probe's copies bring no second answer.
        if (!ec) s->socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
        if (ec) continue;  // this address cannot search now; the next search tries again
        MulticastAllOff(s->socket.native_handle());
        s->localIp = ip;
        senders_.push_back(s);
        Receive(s);
    }
    OpenListener(addresses);
}

void WsdSearch::OpenListener(const std::vector<LocalAddress>& addresses) {
    boost::system::error_code ec;
    if (!listener_) {
        auto s = std::make_shared<Socket>(io_);
        s->socket.open(udp::v4(), ec);
        if (!ec) s->socket.set_option(udp::socket::reuse_address(true), ec);
        if (!ec) s->socket.bind(Group(), ec);
        if (ec) return;  // Hello and Bye go unheard; the probes still find every box
        MulticastAllOff(s->socket.native_handle());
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

void WsdSearch::Receive(const std::shared_ptr<Socket>& socket) {
    socket->socket.async_receive_from(
        asio::buffer(socket->buffer), socket->sender,
        [this, socket](const boost::system::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted || !socket->socket.is_open()) return;
            if (!ec && n <= kMaxMessageBytes) {
                Handle(socket->buffer.data(), n, socket->sender.address().to_string(), socket);
            }
            Receive(socket);
        });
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
                       const std::shared_ptr<Socket>& from) {
    const std::optional<Message> m = ParseMessage(data, len);
    if (!m || Duplicate(m->messageId)) return;
    if (m->kind == Message::Kind::Bye) {
        Drop(m->endpoints.front().address + "|" + sender);
        return;
    }
    for (const Message::Endpoint& e : m->endpoints) Seen(e, sender, from);
}

// By value: callers may pass a key that lives in the map this erases from.
void WsdSearch::Drop(std::string key) {
    const auto found = endpoints_.find(key);
    if (found != endpoints_.end()) {
        if (--perAddress_[found->second.ip] == 0) perAddress_.erase(found->second.ip);
        endpoints_.erase(found);
    }
    std::lock_guard<std::mutex> guard(lock_);
    table_.Remove(key);
}

void WsdSearch::Seen(const Message::Endpoint& e, const std::string& sender,
                     const std::shared_ptr<Socket>& from) {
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
    const std::string resolve = ResolveMessage(NewId(), e.address);
    if (from && !from->localIp.empty()) {
        SendTo(*from, resolve);
    } else {
        for (const auto& s : senders_) SendTo(*s, resolve);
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
    std::lock_guard<std::mutex> guard(lock_);
    table_.Put(key, claim);
}

void WsdSearch::SendTo(Socket& socket, const std::string& text) {
    boost::system::error_code ignored;
    socket.socket.send_to(asio::buffer(text), Group(), 0, ignored);
}

void WsdSearch::SendProbes(int copiesLeft, std::chrono::milliseconds delay) {
    const std::string probe = ProbeMessage(probeId_);
    for (const auto& s : senders_) SendTo(*s, probe);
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
    Open(addresses);
    probeId_ = NewId();
    repeat_.cancel();
    // WS-Discovery's repeat: a first delay of 50 to 250 ms, doubled each time.
    SendProbes(3, std::chrono::milliseconds(50 + random_() % 201));
}

void WsdSearch::Clear() {
    endpoints_.clear();
    perAddress_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    table_.Clear();
}

void WsdSearch::Stop() {
    repeat_.cancel();
    boost::system::error_code ignored;
    for (const auto& s : senders_) s->socket.close(ignored);
    senders_.clear();
    if (listener_) listener_->socket.close(ignored);
    listener_.reset();
    joined_.clear();
}

std::vector<HeldClaim> WsdSearch::Claims() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Claims();
}

size_t WsdSearch::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}

}  // namespace wsd
