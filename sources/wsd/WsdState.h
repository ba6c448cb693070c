// The WS-Discovery source's protocol, apart from its sockets and the clock:
// what a search sends and when, what an answer makes of an endpoint, which
// endpoints are kept, and when they go. WsdSearch is its shell on Asio.
//
// A search (Search) sends a Probe for Types wsdp:Device to the group from
// every local address, kProbeCopies times under one MessageID: the first at
// once, the next after a random 50 to 250 ms, the last after twice that
// (at most 500 ms), as the protocol repeats a datagram. Answers to the
// copies share their MessageID and are dropped as duplicates (the last
// kMaxSeenIds ids are remembered).
//
// Only endpoints whose Types include pub:Computer are kept (printers and
// scanners answer too), at most kMaxEndpoints in all and
// kMaxEndpointsPerAddress per sender. No host can take over another's row:
// an endpoint is keyed by its address *and* the sender's IPv4 address, its
// claim's address is always the sender's, and a Bye removes only the
// endpoint of the address it came from. An endpoint that answers no search
// for kMissedSearches searches in a row goes at the next search.
//
// A Hello that names no Types (wsdd's) is answered with a Probe, whose
// matches name them: at most one such Probe per kAnswerWindow, however many
// Hellos come.
//
// A match without XAddrs (wsdd sends none) gets a Resolve, once per search,
// from the local address whose socket heard it (a Hello heard by the
// listener: from every address). The metadata (a WS-Transfer Get POSTed to
// an XAddr) is asked once per endpoint per search until it has been read,
// and only from an XAddr on the sender's own address: XAddrs that name
// another host are never followed. A fetch counts as asked only once the
// shell reports that its fetcher took it (FetchStarted); one the fetcher
// refused is asked again at the first wake-up kFetchRetry or more later,
// within the same search.
//
// Real hosts first: datagrams from senders off every local subnet are
// dropped (OffLink counts them; WS-Discovery asks no one beyond a router).
// An endpoint is proven once it answered a Probe or Resolve of this search
// (a match whose RelatesTo names it) or its metadata was read (the host
// took the TCP connection); a Hello alone proves nothing. Fetches of proven
// endpoints are `answered`, ahead of those of Hellos. With kMaxEndpoints
// reached, an answer to our search takes the place of an endpoint that was
// never proven; anything else new is refused (Refused counts it).
//
// A search has been answered (Settled) once its last Probe copy has gone
// out, kAnswerWindow has passed since the last Probe or Resolve sent, and
// no metadata fetch of it is asked, running or waiting for its retry.
//
// Time comes in as `now` (steady clock); randomness (the first repeat
// delay, MessageIDs) from the generator given at construction, so that a
// seed makes a run repeatable. Claims go to the ClaimSink, which must
// outlive the state. Not thread-safe: one thread at a time (the shell's io
// thread). Pure apart from the sink: no sockets, timers or threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "WsdMessage.h"
#include "sources/model/SenderScope.h"
#include "sources/model/StorageTable.h"

namespace wsd {

constexpr unsigned short kPort = 3702;
constexpr const char* kGroup = "239.255.255.250";
constexpr int kMissedSearches = 2;
constexpr size_t kMaxEndpoints = StorageTable::kMaxAddresses;
// One host may speak for a few endpoints (a PC and its scanner), not crowd
// out the others with thousands.
constexpr size_t kMaxEndpointsPerAddress = 16;
constexpr int kProbeCopies = 3;
// The first repeat of the Probe comes after a delay drawn from this range;
// each later one after twice the previous delay, at most kMaxProbeDelay.
constexpr std::chrono::milliseconds kMinProbeDelay{50};
constexpr std::chrono::milliseconds kMaxFirstProbeDelay{250};
constexpr std::chrono::milliseconds kMaxProbeDelay{500};
// A fetch the fetcher refused (its queue was full) is asked again no sooner.
constexpr std::chrono::milliseconds kFetchRetry{250};
// How long answers to the last Probe or Resolve are awaited: the protocol's
// APP_MAX_DELAY, the most a target waits before it answers a multicast
// Probe or Resolve.
constexpr std::chrono::milliseconds kAnswerWindow{500};
constexpr size_t kMaxSeenIds = 4096;

using Clock = std::chrono::steady_clock;

// A datagram to the group (kGroup:kPort).
struct Outgoing {
    std::string from;  // the local address whose socket sends it; "" for every one's
    std::string text;
};

// A metadata fetch to start: POST `body` (application/soap+xml) to `xaddr`,
// whose host is `ip`, the sender's own address (already checked). Its
// answer goes back through MetadataArrived with `key` and `xaddr`.
struct MetadataFetch {
    std::string key;
    std::string xaddr;
    std::string ip;
    std::string body;
    bool answered = false;  // its endpoint is proven: fetched before Hellos'
};

// What a call wants done now, in this order: the datagrams sent, then the
// fetches started (each reported back through FetchStarted).
struct Actions {
    std::vector<Outgoing> datagrams;
    std::vector<MetadataFetch> fetches;
};

// The model a box's metadata names: "" when ModelName names only the
// program that answers for the box (wsdd writes "wsdd" in both Manufacturer
// and ModelName), not the box.
std::string BoxModel(const Metadata& metadata);

class WsdState {
public:
    WsdState(ClaimSink& sink, std::mt19937_64 random);

    // A new search: endpoints that missed kMissedSearches searches go, every
    // endpoint may be resolved and fetched once more, and the first Probe
    // copy is returned (a new MessageID; the copies of an earlier search
    // that are still due are not sent).
    Actions Search(Clock::time_point now);
    // The local subnets and targets of the round being searched (see
    // SenderScope); until it is first called, every sender is heard.
    void Follow(const SearchRound& round) { scope_.Follow(round); }
    // A datagram of `len` bytes from `sender` (dotted IPv4), heard by the
    // socket of the local address `localIp` ("" for the group listener) at
    // `now`.
    Actions Receive(const char* data, size_t len, const std::string& sender,
                    const std::string& localIp, Clock::time_point now);
    // Does what is due at `now`: the next Probe copy, refused fetches whose
    // kFetchRetry has passed. A wake-up before anything is due does nothing.
    Actions Wake(Clock::time_point now);
    // When Wake next has something to do; nullopt for never (until another
    // call adds work). Ask again after every call.
    std::optional<Clock::time_point> NextWake() const;
    // The last search has been answered (see above). True before the
    // first search.
    bool Settled(Clock::time_point now) const;
    // When the answer window of the last Probe or Resolve ends; nullopt
    // before the first search and while Probe copies are still due.
    std::optional<Clock::time_point> WindowEnd() const;

    // The shell's fetcher took (`accepted`) or refused the fetch of `key`
    // that a returned MetadataFetch asked for.
    void FetchStarted(const std::string& key, bool accepted, Clock::time_point now);
    // A fetch's 2xx answer: when it is metadata, the endpoint's claim gets
    // its name, workgroup, model and page, and the endpoint is not fetched
    // again. Answers for endpoints that are gone are dropped.
    // A fetch of `key`'s metadata that ended without metadata: its claim is
    // no longer pending (the row is shown without a name).
    void FetchFailed(const std::string& key);
    void MetadataArrived(const std::string& key, const std::string& xaddr, const char* data,
                         size_t len);

    // Forgets every endpoint (a fresh list) and clears the sink.
    void Clear();
    size_t Endpoints() const { return endpoints_.size(); }
    // Datagrams dropped because their sender was off every local subnet,
    // and new endpoints refused because kMaxEndpoints were kept, since
    // construction.
    size_t OffLink() const { return offLink_; }
    size_t Refused() const { return turnedAway_; }

private:
    enum class FetchState {
        None,     // not asked this search
        Asked,    // returned in a MetadataFetch, not yet reported
        Started,  // the fetcher took it
        Refused,  // the fetcher refused it: asked again at retryAt
        Ended,    // answered or failed this search
    };
    struct Endpoint {
        std::string urn, ip;
        bool heard = true;  // answered since the last search
        int misses = 0;
        bool resolveSent = false;  // this search
        FetchState fetch = FetchState::None;
        std::string fetchXaddr;       // the XAddr asked (Asked, Started, Refused)
        Clock::time_point retryAt{};  // Refused
        bool described = false;       // metadata read
        bool proven = false;          // answered our search, or its metadata was read
        // Its first search has not ended and nothing said its metadata
        // cannot come: its claim is pending (Row::pending).
        bool awaited = true;
        Metadata metadata;
        std::string metadataFrom;  // the XAddr it came from (relative links resolve there)
    };

    void Seen(const Message::Endpoint& e, const std::string& sender, const std::string& localIp,
              bool answer, Clock::time_point now, Actions& out);
    void ProbeForTypes(const std::string& localIp, Clock::time_point now, Actions& out);
    // Room for one more endpoint (see above).
    bool MakeRoom(bool answer);
    void AskFetch(const std::string& key, Endpoint& endpoint, const std::string& xaddr,
                  Actions& out);
    void SendProbe(Clock::time_point now, Actions& out);
    static void Ended(Endpoint& endpoint);
    void Publish(const std::string& key);
    void Drop(std::string key);
    bool Duplicate(const std::string& messageId);
    std::string NewId();

    ClaimSink& sink_;
    std::mt19937_64 random_;
    std::string probeId_;
    int probesLeft_ = 0;
    Clock::time_point nextProbe_{};
    std::chrono::milliseconds probeDelay_{0};    // before the copy after the next
    std::optional<Clock::time_point> lastSent_;  // the last Probe or Resolve; none before a search
    std::optional<Clock::time_point> typesProbe_;  // the last Probe for a Hello without Types
    std::map<std::string, Endpoint> endpoints_;    // by urn + "|" + sender
    std::map<std::string, size_t> perAddress_;     // endpoints of each sender
    std::set<std::string> refused_;                // keys whose fetch is Refused
    std::deque<std::string> seenOrder_;
    std::set<std::string> seen_;  // recent MessageIDs, bounded
    // The MessageIDs of this search's Probe and Resolves: a match relating
    // to one answers us.
    std::set<std::string> asked_;
    SenderScope scope_;
    size_t offLink_ = 0;
    size_t turnedAway_ = 0;  // new endpoints refused: the list was full
};

}  // namespace wsd
