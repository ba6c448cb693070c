#include "HttpFetch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeader = 16 * 1024;

bool DottedIpv4(std::string_view text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (++digits > 3) return false;
            ++i;
        }
        if (digits == 0 || value > 255) return false;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

Result Failed(const beast::error_code& ec) {
    Result r;
    r.error = ec == beast::error::timeout            ? "timed out"
              : ec == beast::http::error::body_limit ? "body over the limit"
                                                     : ec.message();
    return r;
}

using Parser = beast::http::response_parser<beast::http::string_body>;

void Configure(Parser& parser, size_t maxBody) {
    parser.body_limit(maxBody);
    parser.header_limit(kMaxHeader);
}

// The head's own check, once it is whole: Boost 1.74's parser, reading
// eagerly, loses its own body-limit error when the body's first bytes arrive
// with the head, so the announced length is checked by hand.
beast::error_code CheckHead(const Parser& parser, size_t maxBody) {
    const boost::optional<std::uint64_t> length = parser.content_length();
    if (length && *length > maxBody) return beast::http::error::body_limit;
    return {};
}

// A whole message: ok for 2xx; no redirect is ever followed.
Result Judge(Parser& parser) {
    Result result;
    result.status = parser.get().result_int();
    if (result.status < 200 || result.status > 299) {
        result.error = "status " + std::to_string(result.status);
    } else {
        result.ok = true;
        result.body = std::move(parser.get().body());
    }
    return result;
}

}  // namespace

Result ParseResponse(std::string_view received, size_t maxBody) {
    Parser parser;
    Configure(parser, maxBody);
    beast::error_code ec;
    bool headChecked = false;
    size_t used = 0;
    // Every call is given all that is left, so a call that consumes nothing
    // cannot get further: what follows is the close.
    while (!ec && !parser.is_done()) {
        const size_t n =
            parser.put(asio::buffer(received.data() + used, received.size() - used), ec);
        used += n;
        if (ec == beast::http::error::need_more) ec = {};
        if (!ec && !headChecked && parser.is_header_done()) {
            headChecked = true;
            ec = CheckHead(parser, maxBody);
        }
        if (!ec && n == 0 && !parser.is_done()) {
            // A close before any head is no message (the parser alone would
            // call it a complete empty one).
            if (!parser.is_header_done()) {
                ec = beast::http::error::end_of_stream;
            } else {
                parser.put_eof(ec);
            }
            break;
        }
    }
    if (!ec && !headChecked && parser.is_header_done()) ec = CheckHead(parser, maxBody);
    if (ec) return Failed(ec);
    if (!parser.is_done()) return Result{false, 0, {}, "cut short"};
    return Judge(parser);
}

std::optional<Url> ParseHttpUrl(std::string_view text, std::string_view sourceIp) {
    constexpr std::string_view kScheme = "http://";
    if (text.size() < kScheme.size() || text.size() > 2048) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return std::nullopt;
    }
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    std::string_view rest = text.substr(kScheme.size());
    const size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    Url url;
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : port) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        url.port = static_cast<uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (!DottedIpv4(authority) || authority != sourceIp) return std::nullopt;
    url.host = std::string(authority);
    url.target = std::move(target);
    return url;
}

namespace {

struct Parts {
    std::string scheme, authority, path, query;
    bool hasAuthority = false;
};

// Splits an absolute URL ("scheme://authority/path?query"); false when it is
// not one.
bool SplitAbsolute(std::string_view text, Parts& out) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) == 0 &&
            (i == 0 || (std::isdigit(c) == 0 && c != '+' && c != '-' && c != '.'))) {
            return false;
        }
    }
    out.scheme.clear();
    for (size_t i = 0; i < colon; ++i) {
        out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    std::string_view rest = text.substr(colon + 1);
    out.hasAuthority = rest.substr(0, 2) == "//";
    if (out.hasAuthority) {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?");
        out.authority = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const size_t q = rest.find('?');
    out.path = std::string(rest.substr(0, q));
    out.query = q == std::string_view::npos ? "" : std::string(rest.substr(q));
    return true;
}

// RFC 3986 5.2.4.
std::string RemoveDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or
// 0 when the byte there starts none.
size_t Utf8At(std::string_view text, size_t i, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len = 0;
    uint32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        len = 2, cp = b0 & 0x1fu, min = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3, cp = b0 & 0x0fu, min = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

bool Misleading(uint32_t cp) {
    return cp <= 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
           cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// Percent-encodes, byte by byte, what could hide or reorder what the user
// reads where the URL is shown: controls, blanks, bidirectional controls and
// marks, and bytes outside valid UTF-8. A '%' already there stays as written.
std::string EncodeMisleading(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const size_t len = Utf8At(text, i, cp);
        if (len != 0 && !Misleading(cp)) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        for (size_t k = 0; k < std::max<size_t>(len, 1); ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
        i += std::max<size_t>(len, 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> ResolvePage(std::string_view base, std::string_view reference,
                                       std::string_view rowIp) {
    if (reference.empty() || reference.size() > 2048) return std::nullopt;
    for (const char c : reference) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    // The fragments of both go first: a '#' in the base's authority would
    // otherwise end up in the page.
    if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
        reference = reference.substr(0, hash);
    }
    if (const size_t hash = base.find('#'); hash != std::string_view::npos) {
        base = base.substr(0, hash);
    }
    Parts target;
    if (!SplitAbsolute(reference, target)) {
        Parts b;
        if (!SplitAbsolute(base, b) || !b.hasAuthority) return std::nullopt;
        target.scheme = b.scheme;
        if (reference.substr(0, 2) == "//") {
            if (!SplitAbsolute(b.scheme + ":" + std::string(reference), target))
                return std::nullopt;
        } else {
            target.hasAuthority = true;
            target.authority = b.authority;
            const size_t q = reference.find('?');
            const std::string path(reference.substr(0, q));
            target.query = q == std::string_view::npos ? "" : std::string(reference.substr(q));
            if (path.empty()) {
                target.path = b.path;
                if (q == std::string_view::npos) target.query = b.query;
            } else if (path[0] == '/') {
                target.path = path;
            } else {
                const size_t slash = b.path.rfind('/');
                target.path =
                    (slash == std::string::npos ? "/" : b.path.substr(0, slash + 1)) + path;
            }
        }
    }
    if ((target.scheme != "http" && target.scheme != "https") || !target.hasAuthority) {
        return std::nullopt;
    }
    if (target.authority.find('@') != std::string::npos) return std::nullopt;
    // The host and port, checked by the same rule as a fetch's.
    if (!ParseHttpUrl("http://" + target.authority + "/", rowIp)) return std::nullopt;
    std::string path = RemoveDotSegments(target.path);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    return target.scheme + "://" + target.authority + EncodeMisleading(path) +
           EncodeMisleading(target.query);
}

struct Fetcher::Exchange : std::enable_shared_from_this<Exchange> {
    Exchange(asio::io_context& io, const Limits& limits, std::string h, Request r, Done d)
        : stream(io), look(io), host(std::move(h)), request(std::move(r)), done(std::move(d)) {
        Configure(parser, limits.maxBody);
        deadline = std::chrono::steady_clock::now() + limits.total;
        connectBy = std::min(deadline, std::chrono::steady_clock::now() + limits.connect);
    }

    beast::tcp_stream stream;
    asio::steady_timer look;  // the second look at the neighbour table
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> message;
    Parser parser;
    std::string host;
    Request request;
    Done done;
    std::chrono::steady_clock::time_point deadline, connectBy;
    bool connected = false;
    bool unresolved = false;   // the neighbour table says it never answered ARP
    Fetcher* owner = nullptr;  // null once cancelled: its completion is dropped
};

Fetcher::Fetcher(asio::io_context& io, Limits limits, NeighbourLookup neighbours)
    : io_(io), limits_(limits), neighbours_(std::move(neighbours)) {}

Fetcher::~Fetcher() {
    CancelAll();
}

bool Fetcher::Fetch(Request request, Done done) {
    if (waiting_ >= limits_.maxQueued) return false;
    const std::string host = request.url.host;
    const bool answered = !request.announced;
    Host& h = hosts_[host];
    h.waiting.push_back(Queued{std::move(request), std::move(done)});
    ++waiting_;
    if (answered && ++h.answered == 1 && !h.running && h.waiting.size() > 1) {
        // Its turn moves up among the hosts with answered fetches.
        readyAnnounced_.erase(std::find(readyAnnounced_.begin(), readyAnnounced_.end(), host));
        ready_.push_back(host);
    }
    if (!h.running && h.waiting.size() == 1) Ready(host, h);
    PostStart();
    return true;
}

void Fetcher::Ready(const std::string& host, const Host& h) {
    (h.answered > 0 ? ready_ : readyAnnounced_).push_back(host);
}

void Fetcher::CancelAll() {
    hosts_.clear();
    ready_.clear();
    readyAnnounced_.clear();
    waiting_ = 0;
    for (const std::shared_ptr<Exchange>& e : active_) {
        e->owner = nullptr;
        e->look.cancel();
        beast::error_code ignored;
        e->stream.socket().close(ignored);
    }
    active_.clear();
    running_ = 0;
}

// Starts from the io_context, never inside a caller's Fetch or inside a
// completion that may belong to a caller's loop; one post covers a burst.
void Fetcher::PostStart() {
    if (startPosted_) return;
    startPosted_ = true;
    asio::post(io_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        startPosted_ = false;
        StartNext();
    });
}

void Fetcher::StartNext() {
    while (running_ < limits_.maxConcurrent && !(ready_.empty() && readyAnnounced_.empty())) {
        std::deque<std::string>& turns = !ready_.empty() ? ready_ : readyAnnounced_;
        std::string host = std::move(turns.front());
        turns.pop_front();
        Host& h = hosts_[host];
        auto next = h.waiting.begin();
        if (h.answered > 0) {
            next = std::find_if(h.waiting.begin(), h.waiting.end(),
                                [](const Queued& q) { return !q.request.announced; });
            --h.answered;
        }
        Queued queued = std::move(*next);
        h.waiting.erase(next);
        --waiting_;
        h.running = true;
        Start(host, std::move(queued));
    }
}

void Fetcher::Start(const std::string& host, Queued queued) {
    auto e = std::make_shared<Exchange>(io_, limits_, host, std::move(queued.request),
                                        std::move(queued.done));
    e->owner = this;
    ++running_;
    active_.push_back(e);

    namespace bh = beast::http;
    const Request& r = e->request;
    e->message.method(r.method == "POST" ? bh::verb::post : bh::verb::get);
    e->message.target(r.url.target);
    e->message.version(11);
    e->message.set(bh::field::host, r.url.host + ":" + std::to_string(r.url.port));
    e->message.set(bh::field::user_agent, "nasfinder");
    e->message.set(bh::field::connection, "close");
    if (!r.contentType.empty()) e->message.set(bh::field::content_type, r.contentType);
    if (!r.soapAction.empty()) e->message.set("SOAPAction", "\"" + r.soapAction + "\"");
    e->message.body() = r.body;
    e->message.prepare_payload();

    Connect(e);
}

void Fetcher::Connect(const std::shared_ptr<Exchange>& e) {
    beast::error_code bad;
    const auto address = asio::ip::make_address_v4(e->request.url.host, bad);
    if (bad) {  // cannot happen: ParseHttpUrl checked it
        Complete(e, Result{false, 0, {}, "not an address"});
        return;
    }
    using netcommon::Neighbour;
    const Neighbour before = neighbours_ ? neighbours_(e->host) : Neighbour::None;
    if (before == Neighbour::Unresolved) {
        e->unresolved = true;
        e->connectBy =
            std::min(e->connectBy, std::chrono::steady_clock::now() + limits_.unresolvedConnect);
    } else if (neighbours_ && limits_.unresolvedConnect < limits_.connect) {
        // The kernel makes the entry with the connect's first SYN; a host
        // that is there answers ARP within milliseconds.
        e->look.expires_after(limits_.unresolvedConnect);
        e->look.async_wait([this, e](const beast::error_code& ec) {
            if (ec || e->owner == nullptr || e->connected) return;
            if (neighbours_(e->host) != Neighbour::Unresolved) return;
            e->unresolved = true;
            e->stream.cancel();
        });
    }
    e->stream.expires_at(e->connectBy);
    e->stream.async_connect(tcp::endpoint(address, e->request.url.port), [this,
                                                                          e](beast::error_code ec) {
        if (e->owner == nullptr) return;
        e->look.cancel();
        if (ec) {
            const bool gaveUp = ec == beast::error::timeout || ec == asio::error::operation_aborted;
            Complete(e, Result{false,
                               0,
                               {},
                               gaveUp && e->unresolved       ? "no answer to ARP"
                               : ec == beast::error::timeout ? "connect timed out"
                                                             : ec.message()});
            return;
        }
        e->connected = true;
        Write(e);
    });
}

void Fetcher::Write(const std::shared_ptr<Exchange>& e) {
    e->stream.expires_at(e->deadline);
    beast::http::async_write(e->stream, e->message, [this, e](beast::error_code ec, size_t) {
        if (e->owner == nullptr) return;
        if (ec) {
            Complete(e, Result{false, 0, {}, ec.message()});
            return;
        }
        Read(e);
    });
}

// The head first and checked (as ParseResponse does), then the body.
void Fetcher::Read(const std::shared_ptr<Exchange>& e) {
    beast::http::async_read_header(
        e->stream, e->buffer, e->parser, [this, e](beast::error_code ec, size_t) {
            if (e->owner == nullptr) return;
            if (!ec && e->parser.is_header_done()) ec = CheckHead(e->parser, limits_.maxBody);
            if (ec) {
                Complete(e, Failed(ec));
                return;
            }
            beast::http::async_read(e->stream, e->buffer, e->parser,
                                    [this, e](beast::error_code ec2, size_t) {
                                        if (e->owner == nullptr) return;
                                        Complete(e, ec2 ? Failed(ec2) : Judge(e->parser));
                                    });
        });
}

void Fetcher::Complete(const std::shared_ptr<Exchange>& exchange, Result result) {
    Done done = std::move(exchange->done);
    exchange->done = nullptr;
    if (done) done(std::move(result));
    Finished(exchange);
}

void Fetcher::Finished(const std::shared_ptr<Exchange>& exchange) {
    if (exchange->owner == nullptr) return;
    exchange->owner = nullptr;
    exchange->look.cancel();
    beast::error_code ignored;
    exchange->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    exchange->stream.socket().close(ignored);
    active_.erase(std::remove(active_.begin(), active_.end(), exchange), active_.end());
    --running_;
    // The host's next fetch waits for its next turn, behind the hosts
    // waiting now.
    if (const auto h = hosts_.find(exchange->host); h != hosts_.end()) {
        h->second.running = false;
        if (h->second.waiting.empty()) {
            hosts_.erase(h);
        } else {
            Ready(exchange->host, h->second);
        }
    }
    PostStart();
}

}  // namespace http
