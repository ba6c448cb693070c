// The one HTTP client of the discovery sources: it fetches what a LAN host
// names (WS-Discovery metadata, UPnP descriptions), and a LAN host is
// hostile ground. So it connects only to the address of the datagram that
// named the document, never looks a name up, speaks plain http, follows no
// redirect, and bounds everything: connect 2 s, the whole exchange 5 s, the
// body 256 KiB (a reply without Content-Length is read to the close, within
// the cap), at most 8 fetches at once (the rest wait in a bounded queue).
//
// Threads: a Fetcher lives on one io_context and every call, and every
// completion, runs on that io_context's thread. Ownership: the Fetcher owns
// its connections; destroying it (or CancelAll) ends them, and a completion
// whose fetch was cancelled is never called.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// An http URL whose host is a dotted IPv4 address.
struct Url {
    std::string host;    // dotted IPv4, as written
    uint16_t port = 80;  // 80 when the URL names none
    std::string target;  // the path and query, "/" when empty
};

// Parses "http://A.B.C.D[:PORT][/PATH]" and returns it only when its host is
// exactly `sourceIp` (the address the URL came from): nullopt for another
// scheme, a name, another address, user info, a bad port, or a control
// character or blank anywhere. Pure.
std::optional<Url> ParseHttpUrl(std::string_view text, std::string_view sourceIp);

// The page a row opens: `reference` (a presentation URL as a host wrote it)
// resolved against `base` (the absolute http URL of the document it came
// from, or "") by RFC 3986's rules, dot segments included. Returned only
// when the result is http or https whose host is exactly `rowIp` (dotted,
// with an optional port), without user info, blanks or control characters:
// nullopt for javascript:, file:, another host, a name, or an empty
// reference. The result has a path ("/" when none) and no fragment. Pure.
std::optional<std::string> ResolvePage(std::string_view base, std::string_view reference,
                                       std::string_view rowIp);

struct Limits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds total{5000};
    size_t maxBody = 256 * 1024;
    size_t maxConcurrent = 8;
    size_t maxQueued = 256;
};

struct Request {
    Url url;
    std::string method = "GET";  // or "POST"
    std::string contentType;     // POST: the body's type
    std::string body;
    std::string soapAction;  // "" for none
};

struct Result {
    bool ok = false;      // a 2xx answer whose body was read whole
    unsigned status = 0;  // the HTTP status, 0 when none came
    std::string body;     // the body (ok only)
    std::string error;    // why not, in a few words (not ok)
};

class Fetcher {
public:
    using Done = std::function<void(Result)>;

    explicit Fetcher(boost::asio::io_context& io, Limits limits = {});
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Starts the fetch now, or queues it while maxConcurrent run. Returns
    // false (and never calls `done`) when the queue is full.
    bool Fetch(Request request, Done done);
    // Ends every fetch and empties the queue; their completions are dropped.
    void CancelAll();
    // Fetches running now (tests).
    size_t Running() const { return running_; }

    struct Exchange;  // one fetch's connection and state (HttpFetch.cpp)

private:
    void StartNext();
    void Connect(const std::shared_ptr<Exchange>& e);
    void Write(const std::shared_ptr<Exchange>& e);
    void Read(const std::shared_ptr<Exchange>& e);
    void Complete(const std::shared_ptr<Exchange>& exchange, Result result);
    void Finished(const std::shared_ptr<Exchange>& exchange);

    boost::asio::io_context& io_;
    Limits limits_;
    size_t running_ = 0;
    std::deque<std::pair<Request, Done>> queue_;
    std::vector<std::shared_ptr<Exchange>> active_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for posted work
};

}  // namespace http
