// The one HTTP client of the discovery sources: it fetches what a LAN host
// names (WS-Discovery metadata, UPnP descriptions), and a LAN host is
// hostile ground. So it connects only to the address of the datagram that
// named the document, never looks a name up, speaks plain http, follows no
// redirect, and bounds everything: connect 2 s, the whole exchange 5 s, the
// body 256 KiB (a reply without Content-Length is read to the close, within
// the cap).
//
// The queue is bounded by memory, not by refusing work a search needs: it
// holds up to 4,096 waiting fetches (the most addresses a source's table
// holds; each costs its request, about 1 KiB for a metadata request) and
// refuses only past that. At most one fetch per host (destination
// address) runs at a time; the hosts with waiting fetches take turns
// (round-robin, a host that just had its turn goes to the back), oldest
// fetch first within a host, so that a flood of claims naming one host
// cannot keep another host's one fetch waiting. Hosts with a fetch that is
// not `announced` take their turns before the hosts with announced fetches
// only, and such a fetch goes first within its host: a flood of announcements
// cannot delay what answered our own search. 64 fetches run at once:
// against a loopback server answering 500 hosts (one 4 KiB document each),
// 64 ended in 0.59 s where 32 took 1.07 s and 8 took 3.2 s when each answer
// takes 50 ms, and no slower than fewer when answers are instant
// (tests/sources/http/FetchBench.cpp); a host that never answers ARP then
// costs one of 64 slots for 300 ms. The bodies being read are bounded by
// 64 x 256 KiB.
//
// The connect timeout fits a LAN: a host that does not answer ARP has no
// business holding a slot for 2 s. The kernel's neighbour table (rtnetlink,
// or /proc/net/arp) lists a destination only when it is on a local subnet
// (an address behind a router has no entry of its own), so:
//   - an entry for the destination that is unresolved (INCOMPLETE or FAILED)
//     before connecting: connect timeout 300 ms;
//   - otherwise 2 s, with a second look 300 ms into the connect: if by then
//     the destination's entry is still unresolved, the fetch ends ("no answer
//     to ARP"); a resolved entry or none (behind a router) keeps the 2 s.
// A slow or hostile host that does answer holds its slot at most the whole
// exchange's 5 s.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HttpUrl.h"
#include "netcommon/Neighbours.h"

namespace http {

struct Limits {
    std::chrono::milliseconds connect{2000};
    // The connect timeout of a destination whose neighbour entry is
    // unresolved, and when a connect looks at the table again.
    std::chrono::milliseconds unresolvedConnect{300};
    std::chrono::milliseconds total{5000};
    size_t maxBody = 256 * 1024;
    size_t maxConcurrent = 64;
    size_t maxQueued = 4096;  // waiting (not yet started) fetches
};

struct Request {
    Url url;
    std::string method = "GET";  // or "POST"
    std::string contentType;     // POST: the body's type
    std::string body;
    std::string soapAction;  // "" for none
    // Named by an unsolicited announcement, not by an answer to our own
    // search: waits behind every fetch without this flag.
    bool announced = false;
};

struct Result {
    bool ok = false;      // a 2xx answer whose body was read whole
    unsigned status = 0;  // the HTTP status, 0 when none came
    std::string body;     // the body (ok only)
    std::string error;    // why not, in a few words (not ok)
};

// What a fetch makes of everything a server sent before it closed: the head
// at most 16 KiB, an announced length at most `maxBody`, the body at most
// `maxBody`, a 2xx status for ok. The Fetcher applies the same checks to what
// it reads. Pure.
Result ParseResponse(std::string_view received, size_t maxBody);

class Fetcher {
public:
    using Done = std::function<void(Result)>;
    using NeighbourLookup = std::function<netcommon::Neighbour(const std::string& address)>;

    explicit Fetcher(boost::asio::io_context& io, Limits limits = {},
                     NeighbourLookup neighbours = netcommon::LookUpNeighbour);
    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    // Queues the fetch; it starts from the io_context (never inside this
    // call) in its host's turn. Returns false (and never calls `done`) when
    // maxQueued fetches are waiting already.
    bool Fetch(Request request, Done done);
    // Ends every fetch and empties the queue; their completions are dropped.
    void CancelAll();
    // Fetches running now, and waiting (tests).
    size_t Running() const { return running_; }
    size_t Waiting() const { return waiting_; }

    struct Exchange;  // one fetch's connection and state (HttpFetch.cpp)

private:
    struct Queued {
        Request request;
        Done done;
    };
    struct Host {
        std::deque<Queued> waiting;  // oldest first
        size_t answered = 0;         // of them, not announced
        bool running = false;
    };
    // Puts `host` at the back of its turn queue.
    void Ready(const std::string& host, const Host& h);

    void PostStart();
    void StartNext();
    void Start(const std::string& host, Queued queued);
    void Connect(const std::shared_ptr<Exchange>& e);
    void Write(const std::shared_ptr<Exchange>& e);
    void Read(const std::shared_ptr<Exchange>& e);
    void Complete(const std::shared_ptr<Exchange>& exchange, Result result);
    void Finished(const std::shared_ptr<Exchange>& exchange);

    boost::asio::io_context& io_;
    Limits limits_;
    NeighbourLookup neighbours_;
    size_t running_ = 0;
    size_t waiting_ = 0;
    bool startPosted_ = false;
    // Hosts with a fetch waiting or running; ready_ holds, in turn order,
    // those with a fetch waiting and none running that is not announced,
    // readyAnnounced_ those whose waiting fetches all are.
    std::unordered_map<std::string, Host> hosts_;
    std::deque<std::string> ready_;
    std::deque<std::string> readyAnnounced_;
    std::vector<std::shared_ptr<Exchange>> active_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for posted work
};

}  // namespace http
