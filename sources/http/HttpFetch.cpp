#include "HttpFetch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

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

}  // namespace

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

}  // namespace

std::optional<std::string> ResolvePage(std::string_view base, std::string_view reference,
                                       std::string_view rowIp) {
    if (reference.empty() || reference.size() > 2048) return std::nullopt;
    for (const char c : reference) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    if (const size_t hash = reference.find('#'); hash != std::string_view::npos) {
        reference = reference.substr(0, hash);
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
    return target.scheme + "://" + target.authority + path + target.query;
}

struct Fetcher::Exchange : std::enable_shared_from_this<Exchange> {
    Exchange(asio::io_context& io, const Limits& limits, Request r, Done d)
        : stream(io), request(std::move(r)), done(std::move(d)) {
        parser.body_limit(limits.maxBody);
        parser.header_limit(kMaxHeader);
        deadline = std::chrono::steady_clock::now() + limits.total;
        connectBy = std::min(deadline, std::chrono::steady_clock::now() + limits.connect);
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> message;
    beast::http::response_parser<beast::http::string_body> parser;
    Request request;
    Done done;
    std::chrono::steady_clock::time_point deadline, connectBy;
    Fetcher* owner = nullptr;  // null once cancelled: its completion is dropped
};

Fetcher::Fetcher(asio::io_context& io, Limits limits) : io_(io), limits_(limits) {}

Fetcher::~Fetcher() {
    CancelAll();
}

bool Fetcher::Fetch(Request request, Done done) {
    if (queue_.size() >= limits_.maxQueued) return false;
    queue_.emplace_back(std::move(request), std::move(done));
    StartNext();
    return true;
}

void Fetcher::CancelAll() {
    queue_.clear();
    for (const std::shared_ptr<Exchange>& e : active_) {
        e->owner = nullptr;
        beast::error_code ignored;
        e->stream.socket().close(ignored);
    }
    active_.clear();
    running_ = 0;
}

void Fetcher::StartNext() {
    while (running_ < limits_.maxConcurrent && !queue_.empty()) {
        auto [request, done] = std::move(queue_.front());
        queue_.pop_front();
        auto e = std::make_shared<Exchange>(io_, limits_, std::move(request), std::move(done));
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
}

void Fetcher::Connect(const std::shared_ptr<Exchange>& e) {
    beast::error_code bad;
    const auto address = asio::ip::make_address_v4(e->request.url.host, bad);
    if (bad) {  // cannot happen: ParseHttpUrl checked it
        Complete(e, Result{false, 0, {}, "not an address"});
        return;
    }
    e->stream.expires_at(e->connectBy);
    e->stream.async_connect(tcp::endpoint(address, e->request.url.port), [this,
                                                                          e](beast::error_code ec) {
        if (e->owner == nullptr) return;
        if (ec) {
            Complete(e, Result{false,
                               0,
                               {},
                               ec == beast::error::timeout ? "connect timed out" : ec.message()});
            return;
        }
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

// The head first, and the announced length checked by hand: Boost 1.74's
// parser, reading eagerly, loses its own body-limit error when the body's
// first bytes arrive with the head.
void Fetcher::Read(const std::shared_ptr<Exchange>& e) {
    beast::http::async_read_header(
        e->stream, e->buffer, e->parser, [this, e](beast::error_code ec, size_t) {
            if (e->owner == nullptr) return;
            const boost::optional<std::uint64_t> length =
                e->parser.is_header_done() ? e->parser.content_length() : boost::none;
            if (!ec && length && *length > limits_.maxBody) ec = beast::http::error::body_limit;
            if (ec) {
                Complete(e, Failed(ec));
                return;
            }
            beast::http::async_read(
                e->stream, e->buffer, e->parser, [this, e](beast::error_code ec2, size_t) {
                    if (e->owner == nullptr) return;
                    if (ec2) {
                        Complete(e, Failed(ec2));
                        return;
                    }
                    Result result;
                    result.status = e->parser.get().result_int();
                    if (result.status < 200 || result.status > 299) {
                        // No redirect is followed.
                        result.error = "status " + std::to_string(result.status);
                    } else {
                        result.ok = true;
                        result.body = std::move(e->parser.get().body());
                    }
                    Complete(e, std::move(result));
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
    beast::error_code ignored;
    exchange->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    exchange->stream.socket().close(ignored);
    active_.erase(std::remove(active_.begin(), active_.end(), exchange), active_.end());
    --running_;
    // Later, not from inside a completion that may belong to a caller's loop.
    asio::post(io_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) StartNext();
    });
}

}  // namespace http
