/*
 * Fetches over HTTP/1.1 on an io_context and parses replies with one shared rule. Fetcher queues
 * requests per host and runs at most one exchange per host and maxConcurrent overall; hosts with
 * answered (non-announced) fetches take their turns in ready_ before those in readyAnnounced_.
 * Each Exchange goes connect, write, read and check the head, read the body, then Complete and
 * Finished, which frees the host's slot and posts the next start. ParseResponse applies the same
 * body and header limits and status rule to a reply received whole.
 */
#include "HttpFetch.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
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

Result Failed(const beast::error_code& ec) {
    Result r;
    // Timeouts and the body limit get fixed wording; any other error reads as its own message.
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
    // With no Content-Length (chunked or ended by the close), only the parser's own body limit
    // applies.
    if (length && *length > maxBody) return beast::http::error::body_limit;
    return {};
}

// A whole message: ok for 2xx; no redirect is ever followed.
Result Judge(Parser& parser) {
    Result result;
    result.status = parser.get().result_int();
    // A 301 gives "status 301" with no body kept; a 204 is ok with an empty body.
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
    // Set once the head is checked, so CheckHead runs at most once.
    bool headChecked = false;
    size_t used = 0;
    // Every call is given all that is left, so a call that consumes nothing
    // cannot get further: what follows is the close.
    while (!ec && !parser.is_done()) {
        const size_t n =
            parser.put(asio::buffer(received.data() + used, received.size() - used), ec);
        used += n;
        // need_more is not a failure here: the next round, or the n == 0 case below, decides.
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
                // put_eof ends a body that runs until the close; a message still short of its
                // announced length gets an error from it instead.
                parser.put_eof(ec);
            }
            break;
        }
    }
    if (!ec && !headChecked && parser.is_header_done()) ec = CheckHead(parser, maxBody);
    if (ec) return Failed(ec);
    // The parser stopped without an error but the message is not whole.
    if (!parser.is_done()) return Result{false, 0, {}, "cut short"};
    return Judge(parser);
}

struct Fetcher::Exchange : std::enable_shared_from_this<Exchange> {
    Exchange(asio::io_context& io, const Limits& limits, std::string h, Request r, Done d)
        : stream(io), look(io), host(std::move(h)), request(std::move(r)), done(std::move(d)) {
        // connectBy is never later than the deadline: with a total of 2 s and a connect limit of 3
        // s, the connect gives up at 2 s.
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
    // Only waiting fetches count against maxQueued; StartNext decrements waiting_ when one starts.
    if (waiting_ >= limits_.maxQueued) return false;
    const std::string host = request.url.host;
    const bool answered = !request.announced;
    Host& h = hosts_[host];
    h.waiting.push_back(Queued{std::move(request), std::move(done)});
    ++waiting_;
    // The host's first answered fetch, while it already waits in readyAnnounced_ (idle, with an
    // earlier fetch queued), moves the host to the back of ready_.
    if (answered && ++h.answered == 1 && !h.running && h.waiting.size() > 1) {
        // Its turn moves up among the hosts with answered fetches.
        readyAnnounced_.erase(std::find(readyAnnounced_.begin(), readyAnnounced_.end(), host));
        ready_.push_back(host);
    }
    // An idle host joins a turn list with its first waiting fetch only; later fetches just queue
    // behind it.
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
        // The handlers still hold their Exchange, but with owner cleared they return at once and
        // no done callback is called.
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
    // If the Fetcher's alive_ flag is gone, the weak_ptr has expired and the handler returns
    // without touching `this`.
    asio::post(io_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        startPosted_ = false;
        StartNext();
    });
}

void Fetcher::StartNext() {
    // ready_ is served first; readyAnnounced_ only when it is empty.
    while (running_ < limits_.maxConcurrent && !(ready_.empty() && readyAnnounced_.empty())) {
        std::deque<std::string>& turns = !ready_.empty() ? ready_ : readyAnnounced_;
        std::string host = std::move(turns.front());
        turns.pop_front();
        Host& h = hosts_[host];
        auto next = h.waiting.begin();
        // A host with answered fetches takes its first non-announced one, even past announced ones
        // queued ahead; otherwise the oldest.
        if (h.answered > 0) {
            next = std::find_if(h.waiting.begin(), h.waiting.end(),
                                [](const Queued& q) { return !q.request.announced; });
            --h.answered;
        }
        Queued queued = std::move(*next);
        h.waiting.erase(next);
        --waiting_;
        // A running host sits in no turn list until Finished puts it back.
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
    // Version 11 is HTTP/1.1; with "Connection: close" each exchange uses one connection.
    e->message.version(11);
    e->message.set(bh::field::host, r.url.host + ":" + std::to_string(r.url.port));
    e->message.set(bh::field::user_agent, "nasfinder");
    e->message.set(bh::field::connection, "close");
    if (!r.contentType.empty()) e->message.set(bh::field::content_type, r.contentType);
    if (!r.soapAction.empty()) e->message.set("SOAPAction", "\"" + r.soapAction + "\"");
    e->message.body() = r.body;
    // Sets Content-Length from the body.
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
    // Already unresolved: the connect gets only unresolvedConnect, never more than connectBy.
    if (before == Neighbour::Unresolved) {
        e->unresolved = true;
        e->connectBy =
            std::min(e->connectBy, std::chrono::steady_clock::now() + limits_.unresolvedConnect);
    } else if (neighbours_ && limits_.unresolvedConnect < limits_.connect) {
        // The kernel makes the entry with the connect's first SYN; a host
        // that is there answers ARP within milliseconds.
        e->look.expires_after(limits_.unresolvedConnect);
        e->look.async_wait([this, e](const beast::error_code& ec) {
            // A cancelled timer, a finished exchange or a made connection needs no second look.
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
            // operation_aborted also comes from the second look's cancel, so both count as giving
            // up.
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
    // Writing and both reads share the total deadline; only the connect used connectBy.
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
            // The same head check as ParseResponse, for the same reason.
            if (!ec && e->parser.is_header_done()) ec = CheckHead(e->parser, limits_.maxBody);
            if (ec) {
                Complete(e, Failed(ec));
                return;
            }
            beast::http::async_read(e->stream, e->buffer, e->parser,
                                    [this, e](beast::error_code ec2, size_t) {
                                        if (e->owner == nullptr) return;
                                        // The body read continues with the same parser and buffer
                                        // that hold the head.
                                        Complete(e, ec2 ? Failed(ec2) : Judge(e->parser));
                                    });
        });
}

void Fetcher::Complete(const std::shared_ptr<Exchange>& exchange, Result result) {
    // done is moved out and cleared so it runs once; a Fetch from inside it only posts a start.
    Done done = std::move(exchange->done);
    exchange->done = nullptr;
    if (done) done(std::move(result));
    Finished(exchange);
}

void Fetcher::Finished(const std::shared_ptr<Exchange>& exchange) {
    // A second call for the same exchange returns here.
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
