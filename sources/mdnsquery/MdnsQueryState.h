// DNS-SD asked directly, apart from its sockets and the clock: which one-shot
// multicast DNS queries a search sends and when, which answers count, and
// which instances are kept. MdnsQuery feeds it; tests drive it with a fake
// clock and bytes.
//
// A search sends, from every local address, one query with a PTR question
// for each service type, kQueryCopies times, each copy under a fresh id: at
// once, then after kFirstRepeat, then after twice that (the intervals of
// RFC 6762 §5.2).
// Every answer is read whole (answer and additional sections alike). An
// instance whose SRV or TXT record has not come is asked for it,
// kFollowUpDelay after the answer that named it (one query per local
// address for every instance waiting), at most kMaxFollowUps times a search;
// follow-ups stop where they would leave the search's copies no room within
// kMaxQueries queries.
// No A record is asked: the claim's address is the sender's.
//
// Trust. A datagram counts only as an answer to our own question: it is a
// response whose id is that of a query this search sent (a copy of the
// search or a follow-up; Search forgets the ids of the last one), it
// arrives on the socket of a local address that query was sent from, and it
// repeats the question section (at least one question, each one that query
// asked: same name regardless of case, type, class IN). Announcements (id
// 0, no question), answers to others' queries and anything else change
// nothing. Its sender must be on the subnet of a local address of the
// current search, and not that address itself. An instance is keyed by the
// sender's address and its name, so no host can touch another's instances;
// its claim's address is always the sender's, and an address record naming
// another host is not believed for that host (none is used at all). At most
// kMaxInstancesPerSender instances per sender (more are counted as
// Crowded) and kMaxInstances in all (more, or a full sink, as Refused: the
// list is full).
//
// Goodbyes. Any host on the LAN sees our multicast question, and may answer
// it with the box's address as its forged source, so a record with TTL 0
// removes nothing by itself: it puts its instance in doubt, and the
// instance is asked for its SRV record (and TXT while it has none) at the
// next follow-up wake-up (kFollowUpDelay after the goodbye, or the one
// already due), again kFirstRepeat later while its follow-ups last
// (kMaxFollowUps a search), and goes at the wake-up kFirstRepeat after its
// last question if no live record of it (TTL above 0, in an answer as
// above) has come since the goodbye. Any such record ends the doubt, before
// or after its question, whatever goodbyes come with it or after it: a box
// that still answers stays, and only one that has gone silent goes. With
// every follow-up of the search spent, a goodbye is not believed at all
// (the instance goes only by missing searches), and a question counts only
// once it went out: one kept back by kMaxQueries removes nothing. With the
// whole budget left and no other follow-up pending, a goodbye heard at t is
// asked about at t + 0.1 s and t + 1.1 s, and a silent box's instance goes
// at t + 2.1 s.
// Besides, an instance that answers no search for kMissedSearches searches
// in a row goes at the start of the next search.
//
// Names. One box may list several storage instances, and a forger that
// answers our question in its name may add more, so a sender's row belongs
// to the name of its first instance to be claimed (its SRV record came):
// the row's name. The claims of the sender's instances with that first
// label (the same box name under any type) carry the name, host name and
// model; any other instance of that sender only adds its service, and
// never names the row. The row lives while an instance of its name does:
// when the last one goes, every other instance of the sender goes with it,
// and the sender's answers count for nothing more in that search, so that a
// newcomer never takes over the row of a box that went (it may make a row
// of its own from the next search on, as a box new on the LAN would). No
// instance moves to another sender's row. (A forger that answers our very
// first question before a box ever has can name a box we have never met:
// nothing on the wire tells the two apart.)
//
// A storage type's instance is one claim (the service with its port and,
// where it carries the row's name as above, its name, host, and model from
// TXT "model", "md" or "ty") once its SRV record has come; a web type's
// instance only names the page of the box (TXT "path", http::ResolvePage on
// the sender's address).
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
#include <set>
#include <string>
#include <utility>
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
// The most queries one search sends (its copies and follow-ups): their ids
// and questions are kept until the next search, so forged answers that
// keep asking for follow-ups cannot make that memory grow without bound.
constexpr size_t kMaxQueries = 1024;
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
    // A datagram from `sender` (dotted IPv4) to the query socket of local
    // address `local` (dotted); untrusted.
    void Receive(const uint8_t* data, size_t len, const std::string& local,
                 const std::string& sender, Clock::time_point now);
    // Forgets every instance, and clears the sink.
    void Clear();
    // Instances refused because the list was full (here or in the sink).
    size_t Refused() const { return refused_; }
    // Instances refused because their sender had kMaxInstancesPerSender.
    size_t Crowded() const { return crowded_; }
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
        bool doubted = false;  // a goodbye came, and no live record since
        bool askedSinceDoubt = false;
    };
    // A query of this search: where it went out from, and what it asked.
    struct Asked {
        std::set<std::string> locals;
        std::set<std::pair<std::string, uint16_t>> questions;  // NameKey, type
    };
    // What one answer said of one instance.
    struct Heard {
        bool live = false;
        bool goodbye = false;
    };

    void Age();
    // A query of `questions` from each of `locals`, its id remembered.
    std::vector<Query> Ask(const std::vector<Question>& questions,
                           const std::vector<std::string>& locals);
    std::vector<Query> AskTypes();
    bool AnswersUs(const Message& m, const std::string& local) const;
    std::map<std::string, Heard> Read(const Message& m, const std::string& sender);
    void Doubt(Instance& i);
    bool Names(const Instance& i) const;
    void Retire(const std::string& sender);
    std::vector<std::string> KeysOf(const std::string& sender) const;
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
    std::map<uint16_t, Asked> asked_;         // this search's queries, by id
    std::optional<Clock::time_point> followUp_;
    std::map<std::string, Instance> instances_;  // by sender + "|" + NameKey(name)
    std::map<std::string, size_t> perSender_;
    size_t refused_ = 0;
    size_t crowded_ = 0;
    // Each sender's row name (NameKey of the first label), and the senders
    // whose row went in this search.
    std::map<std::string, std::string> rowNames_;
    std::set<std::string> retired_;
};

}  // namespace mdnsquery
