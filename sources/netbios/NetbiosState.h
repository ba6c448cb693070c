// The NetBIOS source's protocol state, apart from its socket and the clock:
// which node status requests a search sends and when, which answers count,
// and which hosts are kept. NetbiosSearch feeds it; tests drive it with a
// fake clock and bytes.
//
// A search sends a request to every local address's directed broadcast at
// once, then, paced at kDatagramsPerSecond, to every address of the round's
// targets and each target's directed broadcast: the k-th of those (from 0)
// is due k / kDatagramsPerSecond after the search. A wake-up that comes
// late sends at most kPaceBurst of what is due and the rest of the sweep
// keeps the pace from then on, so the rate never jumps. A new search
// restarts a sweep still running.
//
// Each search takes a new transaction id (random, never the one before).
// Answers to another id, or that come before the first search, are dropped:
// a late answer to an older search says nothing about the current one. A
// host whose name table has the file-server name (suffix 0x20) is one claim
// under its address, the claim's address always the sender's (nmbd answers
// twice: still one claim). A host that answers no search for
// kMissedSearches searches in a row goes at the start of the next search.
//
// Real hosts first. Answers from a sender off every local subnet are
// dropped, unless the sender is one of the round's targets (asked across a
// router): OffLink counts them. Anyone on the LAN sees a broadcast request's
// transaction id, so an answer to it only claims its address; a host is
// proven once it answered a request sent to its own address (a target of
// the sweep, or a check). A listed host's claim is never replaced by an
// answer that says something else (a forged answer from its address, of
// this search or a later one): the address gets a check, a node status
// request of its own with a transaction id of its own, and the answer to
// the check decides. When the sink is full (Put refuses), a new host is
// checked too, and once its check is answered it takes the place of a host
// that was never proven; with none such it stays out. Each search checks
// at most kMaxChecks addresses, each once.
//
// A search has been answered (Settled) once its sweep has sent its last
// request and kAnswerWindow has passed since; NetBIOS asks for nothing else.
//
// Threads: none of its own; one thread at a time calls it. Ownership: writes
// its claims to the ClaimSink it is given (which must outlive it) and tracks
// only hosts whose claim the sink took, so the sink's bounds bound it too.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "NodeStatus.h"
#include "sources/model/SenderScope.h"
#include "sources/model/Source.h"
#include "sources/model/StorageTable.h"

namespace netbios {

using Clock = std::chrono::steady_clock;

constexpr int kMissedSearches = 2;
constexpr int kDatagramsPerSecond = 1000;
// The time between two datagrams of a sweep.
constexpr Clock::duration kPaceInterval =
    Clock::duration(std::chrono::seconds(1)) / kDatagramsPerSecond;
// The most one wake-up sends: what 10 ms of the pace allows.
constexpr size_t kPaceBurst = kDatagramsPerSecond / 100;
// How long answers to the last request are awaited: RFC 1002's
// BCAST_REQ_RETRY_TIMEOUT, the time a node waits for the answers to a
// broadcast query (a host answers a node status request at once).
constexpr std::chrono::milliseconds kAnswerWindow{250};
// The most checks one search sends (see above): a table's worth.
constexpr size_t kMaxChecks = StorageTable::kMaxAddresses;

// One request to send: `bytes` to UDP port kPort of `to`.
struct Request {
    uint32_t to;  // IPv4, host order
    std::array<uint8_t, kRequestSize> bytes;
};

class NetbiosState {
public:
    // `random` draws the transaction ids: the shell seeds it from the
    // system, tests with a constant.
    NetbiosState(ClaimSink& claims, std::mt19937 random);

    // A search at `now`: the hosts that missed kMissedSearches searches go
    // (from the sink too), a new transaction id, and the requests due at
    // once: the broadcasts of round.addresses (those that have one), then
    // the sweep's first. The rest of the sweep comes from Wake.
    std::vector<Request> Search(const SearchRound& round, Clock::time_point now);
    // The sweep's requests due by `now`, in order, at most kPaceBurst.
    std::vector<Request> Wake(Clock::time_point now);
    // When the sweep's next request is due; nullopt when nothing is left.
    std::optional<Clock::time_point> NextWake() const;
    // The last search's requests have all gone out and kAnswerWindow has
    // passed since the last one. True before the first search.
    bool Settled(Clock::time_point now) const;
    // When the answer window of the last request ends; nullopt before the
    // first search and while the sweep still has requests to send.
    std::optional<Clock::time_point> WindowEnd() const;
    // A datagram that `sender` (dotted IPv4) sent to the search's socket;
    // `len` may be anything, the bytes are untrusted. Returns the checks to
    // send now (see above).
    std::vector<Request> Receive(const uint8_t* data, size_t len, const std::string& sender);
    // Forgets every host, and clears the sink. A sweep still running goes
    // on, and answers to the current search are still taken.
    void Clear();
    // Answers dropped because their sender was off every local subnet, and
    // new hosts the full sink refused (proven ones that found no unproven
    // host to replace, and unproven ones), since construction.
    size_t OffLink() const { return offLink_; }
    size_t Refused() const { return refused_; }

private:
    void Age();
    // Puts the claim of a new host; when the sink is full, a proven host
    // takes an unproven one's place. False when it stays out.
    bool Admit(const std::string& sender, const StorageClaim& claim, bool proven);
    void Check(const std::string& sender, std::vector<Request>& out);

    ClaimSink& claims_;
    std::mt19937 random_;
    std::optional<uint16_t> transaction_;  // none before the first search
    std::array<uint8_t, kRequestSize> request_{};
    std::vector<uint32_t> sweep_;  // the current search's targets (host order)
    size_t next_ = 0;              // the first of sweep_ not sent yet
    Clock::time_point due_;        // when sweep_[next_] is due
    Clock::time_point lastSent_;   // when the last request went out
    struct Heard {
        bool now = true;      // answered the current search
        int misses = 0;       // searches in a row it did not answer, before the current one
        bool proven = false;  // answered a request sent to its own address
        StorageClaim claim;   // what the sink holds for it
    };
    std::map<std::string, Heard> hosts_;  // by sender address, each with a claim in the sink
    SenderScope scope_;
    uint16_t checkId_ = 0;  // the transaction id of this search's checks
    std::array<uint8_t, kRequestSize> check_{};
    std::set<std::string> checked_;  // addresses checked this search
    size_t offLink_ = 0;
    size_t refused_ = 0;
};

}  // namespace netbios
