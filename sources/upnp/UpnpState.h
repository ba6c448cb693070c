// The UPnP source's protocol state, without sockets, timers, threads or a
// clock of its own: what a search sends and when, which descriptions to
// fetch, and the claims that the answers make, so that tests drive it with
// datagrams and a fake clock alone.
//
// The caller (UpnpSearch on its io_context, or a test) hands it every
// datagram heard, every search, every fetch's outcome and every wake-up,
// each with the time `now`; it returns what must be sent and fetched, and
// NextWake says when it wants to be woken next. Rules it keeps:
// - A search sends the M-SEARCH from every local address, then a second
//   copy 100 to 300 ms later (random: one copy of a datagram is easily
//   lost); a new search replaces a copy still pending.
// - A description is fetched only when LOCATION names the very address the
//   datagram came from (a host must not make us fetch from, or speak for,
//   another), once per LOCATION (never twice at once), and reused until the
//   max-age of the announcement it was fetched under runs out.
// - A fetch that failed (no answer, not a description) waits for the next
//   search; one the Fetcher refused (its queue full) is not done: it is
//   asked again at a wake-up of the same search, at most every
//   kRefusedRetry.
// - A device whose max-age ran out without a new announcement goes (looked
//   at when a search, an announcement or a wake-up comes); a byebye counts
//   only from the device's own address.
// - A MediaServer (the root device or an embedded one) is listed; any other
//   root device only enriches a row another source lists (enrichOnly).
// - Real hosts first: datagrams from senders off every local subnet are
//   dropped (OffLink counts them; UPnP asks no one beyond a router). A root
//   device is proven once it answered an M-SEARCH or its description was
//   read (the host took the TCP connection); a NOTIFY alone proves
//   nothing. Fetches of proven devices are ordered `answered`, ahead of
//   those of announcements.
// - At most kMaxRootsPerAddress LOCATIONs of one sender, kMaxRoots in all.
//   With kMaxRoots reached, a proven device takes the place of one that
//   never was; otherwise it is refused (Refused
//   counts it).
// - A search has been answered (Settled) once its second copy has gone out,
//   kAnswerWindow has passed since, and no description fetch is running or
//   waiting for its retry.
//
// Claims go to the ClaimSink under "LOCATION|sender". Ownership: uses, never
// owns, the sink, which must outlive it. Not thread-safe: one thread at a
// time calls it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "UpnpMessage.h"
#include "sources/model/SenderScope.h"
#include "sources/model/Source.h"
#include "sources/model/StorageTable.h"

namespace upnp {

constexpr int kSearchMx = 1;
constexpr size_t kMaxRoots = StorageTable::kMaxAddresses;
// A host may have a few root devices (a NAS's media server and its
// gateway), not crowd out the others with thousands of LOCATIONs.
constexpr size_t kMaxRootsPerAddress = 16;
// The second copy of a search follows the first after kRepeatMin plus up to
// kRepeatSpread (inclusive).
constexpr std::chrono::milliseconds kRepeatMin{100};
constexpr std::chrono::milliseconds kRepeatSpread{200};
// How long a fetch the Fetcher refused waits before it is asked again.
constexpr std::chrono::milliseconds kRefusedRetry{250};
// How long answers to the last copy of a search are awaited: SSDP's MX, the
// most a device waits (a random delay up to MX seconds) before it answers.
constexpr std::chrono::seconds kAnswerWindow{kSearchMx};

// `text` to the group (239.255.255.250:1900) from the local address `fromIp`.
struct GroupSend {
    std::string fromIp;
    std::string text;
};

// Fetch the description at `location` from `ip` (ParseHttpUrl accepts
// `location` for `ip`), then report it by `fetch` to Fetched or Refused.
struct FetchOrder {
    std::string fetch;
    std::string location;
    std::string ip;
    bool answered = false;  // its device is proven: fetched before announcements
};

// What the caller must do now, in this order.
struct Actions {
    std::vector<GroupSend> sends;
    std::vector<FetchOrder> fetches;
};

class UpnpState {
public:
    using Clock = std::chrono::steady_clock;

    // `random` draws the delay of each search's second copy.
    UpnpState(ClaimSink& sink, std::mt19937 random);

    // A search from each of `round.addresses` (the targets beyond routers
    // are not UPnP's); devices whose max-age ran out go first, and refused
    // fetches of the previous search are asked again only when their device
    // answers again.
    Actions Search(const SearchRound& round, Clock::time_point now);
    // A datagram of `len` bytes from `sender` (dotted).
    Actions Receive(const char* data, size_t len, const std::string& sender, Clock::time_point now);
    // The time NextWake named (or later) has come.
    Actions Wake(Clock::time_point now);
    // When Wake is next due; nullopt while nothing waits.
    std::optional<Clock::time_point> NextWake() const;
    // The last search has been answered (see above). True before the first
    // search.
    bool Settled(Clock::time_point now) const;
    // When the answer window of the search's last copy ends; nullopt before
    // the first search and while the second copy is due.
    std::optional<Clock::time_point> WindowEnd() const;

    // The outcome of a FetchOrder: `ok` with the body read whole, or failed.
    // An outcome for a device forgotten since is dropped.
    void Fetched(const std::string& fetch, bool ok, const std::string& body);
    // The Fetcher would not take the FetchOrder.
    void Refused(const std::string& fetch, Clock::time_point now);

    // Forgets every device and empties the sink; a pending second copy of
    // the search stays due.
    void Clear();

    // Root devices known (each LOCATION of each sender), described or not.
    size_t Roots() const { return roots_.size(); }
    // Datagrams dropped because their sender was off every local subnet,
    // and new devices refused because kMaxRoots were known, since
    // construction.
    size_t OffLink() const { return offLink_; }
    size_t Refused() const { return refused_; }

private:
    struct Root {
        std::string ip, location, uuid;
        Clock::time_point expires;           // max-age from its last announcement
        Clock::time_point describedUntil{};  // the description is reused until then
        bool fetching = false;
        bool failed = false;
        unsigned failedAtSearch = 0;  // a failed fetch waits for the next search
        bool proven = false;          // answered an M-SEARCH, or its description was read
    };

    void Order(const std::string& key, Actions& actions);
    void Publish(const std::string& key, const Description& description);
    void Forget(std::string key);
    void Expire(Clock::time_point now);
    void SendCopy(Actions& actions) const;
    // Room for one more root: true below kMaxRoots, or when a `proven` one
    // took the place of a root that never was.
    bool MakeRoom(bool proven);

    ClaimSink& sink_;
    std::mt19937 random_;
    std::map<std::string, Root> roots_;          // by LOCATION + "|" + sender
    std::map<std::string, std::string> byUuid_;  // uuid + "|" + sender -> key
    std::map<std::string, size_t> perAddress_;   // roots of each sender
    // Fetches refused in this search: when each is asked again.
    std::map<std::string, Clock::time_point> retries_;
    unsigned searches_ = 0;
    std::vector<std::string> addresses_;  // the local addresses of the last search
    std::optional<Clock::time_point> secondCopy_;
    Clock::time_point lastCopy_{};  // when the search's last copy went out
    SenderScope scope_;
    size_t offLink_ = 0;
    size_t refused_ = 0;
};

}  // namespace upnp
