// DNS-SD asked directly, apart from its sockets and the clock: which one-shot
// multicast DNS queries a search sends and when, which answers count, and
// which instances are kept. MdnsQuery feeds it; tests drive it with a fake
// clock and bytes.
//
// A search sends, from every local address, one query with a PTR question
// for each service type, kQueryCopies times: at once, then after
// kFirstRepeat, then after twice that (the intervals of RFC 6762 §5.2).
// Every answer is read whole (answer and additional sections alike). An
// instance whose SRV or TXT record has not come is asked for it,
// kFollowUpDelay after the answer that named it (one query per local
// address for every instance waiting), at most kMaxFollowUps times a search.
// No A record is asked: the claim's address is the sender's.
//
// Trust: answers count only from a sender on the subnet of a local address
// of the current search. An instance is keyed by the sender's address and
// its name, so no host can touch another's instances; its claim's address
// is always the sender's, and an address record naming another host is not
// believed for that host (none is used at all). At most
// kMaxInstancesPerSender instances per sender and kMaxInstances in all;
// refusals are counted (Refused). A record with TTL 0 (a goodbye) removes
// its instance at once; an instance that answers no search for
// kMissedSearches searches in a row goes at the start of the next search.
//
// A storage type's instance is one claim (its name, host, model from TXT
// "model", "md" or "ty", and the service with its port) once its SRV record
// has come; a web type's instance only names the page of the box (TXT
// "path", http::ResolvePage on the sender's address).
//
// Time comes in as `now` (steady clock); the query ids from the generator
// given at construction. Claims go to the ClaimSink, which must outlive the
// state. Not thread-safe: one thread at a time (the shell's io thread). No
// sockets, timers or threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DnsMessage.h"
#include "sources/model/StorageTable.h"

namespace mdnsquery {

using Clock = std::chrono::steady_clock;

constexpr int kQueryCopies = 3;
constexpr std::chrono::milliseconds kFirstRepeat{1000};
constexpr std::chrono::milliseconds kFollowUpDelay{100};
constexpr int kMaxFollowUps = 2;
constexpr int kMissedSearches = 2;
constexpr size_t kMaxInstances = StorageTable::kMaxClaims;
// A box announces a handful of services; more from one sender crowd out the others.
constexpr size_t kMaxInstancesPerSender = 32;

// A local IPv4 address and its subnet (host order).
struct LocalSubnet {
    std::string ip;  // dotted: where the query is sent from
    uint32_t address = 0;
    uint32_t mask = 0;
};

// A query to send from local address `from` to kGroup:kPort.
struct Query {
    std::string from;
    std::vector<uint8_t> bytes;
};

// The service types asked for: storage types (a claim each) and web types
// (a page only), dotted without the domain ("_smb._tcp").
struct ServiceTypes {
    std::vector<std::string> storage;
    std::vector<std::string> pages;
};

class MdnsQueryState {
public:
    MdnsQueryState(ClaimSink& claims, std::mt19937 random, ServiceTypes types);

    // A search at `now` from `locals`: instances that missed kMissedSearches
    // searches go (from the sink too); returns the first copy of the query
    // from every local address. The repeats come from Wake.
    std::vector<Query> Search(const std::vector<LocalSubnet>& locals, Clock::time_point now);
    // The repeats and follow-ups due by `now`.
    std::vector<Query> Wake(Clock::time_point now);
    // When the next of them is due; nullopt when none is.
    std::optional<Clock::time_point> NextWake() const;
    // A datagram from `sender` (dotted IPv4) to a query socket; untrusted.
    void Receive(const uint8_t* data, size_t len, const std::string& sender, Clock::time_point now);
    // Forgets every instance, and clears the sink.
    void Clear();
    // Instances refused by the caps (here or by the sink).
    size_t Refused() const { return refused_; }
    size_t Instances() const { return instances_.size(); }

private:
    struct Instance {
        std::string sender;
        std::string name;   // wire form, as the box spells it
        std::string type;   // one of types_ ("_smb._tcp")
        bool page = false;  // a web type
        std::string host;   // dotted, from SRV
        uint16_t port = 0;
        bool hasSrv = false, hasTxt = false;
        std::vector<std::string> txt;
        bool heard = true;  // in the current search
        int misses = 0;
        int followUps = 0;  // this search
        bool claimed = false;
    };

    void Age();
    const LocalSubnet* LocalFor(uint32_t sender) const;
    Instance* Find(const std::string& key);
    Instance* Make(const std::string& sender, const std::string& name, const std::string& type,
                   bool page);
    void Forget(const std::string& key);
    void Publish(const std::string& key, Instance& instance);
    std::vector<Query> FollowUps();

    ClaimSink& claims_;
    std::mt19937 random_;
    ServiceTypes types_;
    std::vector<std::string> typeKeys_;  // NameKey of each type + ".local", storage first
    std::vector<LocalSubnet> locals_;
    std::vector<Clock::time_point> repeats_;  // the copies of the search still due
    std::optional<Clock::time_point> followUp_;
    std::map<std::string, Instance> instances_;  // by sender + "|" + NameKey(name)
    std::map<std::string, size_t> perSender_;
    size_t refused_ = 0;
};

}  // namespace mdnsquery
