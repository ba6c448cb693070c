// The seam between finding and showing: both front ends start, search and
// stop every discovery source through a Finder, and get rows (Row.h) by
// value. Nothing else of the sources reaches them.
//
// Start runs the one start-up sequence: the sources that need a privileged
// port first (the vendors' engine binds UDP port 67), then every capability
// is given up, then the io thread (the LAN sources and their HTTP client)
// and the other sources. Threads created after the drop inherit empty sets;
// avahi's poll thread blocks every signal, so it must start after the drop.
//
// Threads: every member is called from one thread, the front end's. The
// change callback runs on the sources' threads (the engine's receive threads
// with its delivery lock held, the io thread, avahi's poll): it must only
// note that something changed and wake the front end (a flag and a condition
// variable, a posted event), never write output or take a front end's lock.
// Raw records wait in a bounded queue until the front end takes them.
// Ownership: the Finder owns its sources, the io thread and the HTTP client;
// Stop (or the destructor) ends them, sources first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Problems.h"
#include "Row.h"
#include "SourceTable.h"

namespace finder {

struct Options {
    std::vector<std::string> sources;  // keys (SourceTable.h); empty: every default source
    std::vector<std::string> targets;  // ADDRESS[/PREFIX], already checked
    std::string logDir;                // the vendors' engine's diagnostic log; "" = off
    bool multi = true;                 // one SSDP worker per local address
    bool everyLan = true;              // the broadcast request out of every LAN
    bool report = false;               // the registry's line per record, on standard error
    bool verbose = false;              // a copy of the engine's log lines on standard error
    bool raw = false;                  // keep every record the engine delivers (TakeRaw)
    // Something changed (see Threads above). May be empty.
    std::function<void()> changed;
};

// A record as the vendors' engine delivered it (before the registry's
// filter), for --raw.
struct RawRecord {
    Row row;  // a vendor row of that one record (type 4: a goodbye)
    int port;
};

// When a one-shot search whose length the user did not fix ends: once every
// source's search has been answered (Finder::Settled) and no answer changed
// the rows for kQuietTime, or kLongestSearch after its start, whichever
// comes first. Pure, so that it is tested with made-up times.
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kQuietTime{500};
constexpr std::chrono::seconds kLongestSearch{11};
// `settledSince`: since when every source has been settled (nullopt while
// one is not); `lastChange`: the last change a source reported (the start
// when none came yet).
Clock::time_point SearchEnds(Clock::time_point start, std::optional<Clock::time_point> settledSince,
                             Clock::time_point lastChange);
inline bool SearchOver(Clock::time_point start, std::optional<Clock::time_point> settledSince,
                       Clock::time_point lastChange, Clock::time_point now) {
    return now >= SearchEnds(start, settledSince, lastChange);
}

class Finder {
public:
    Finder();
    ~Finder();
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    // Runs the start-up sequence once and returns what could not start, in
    // the order search methods, privileges, sources, log. Sends no search.
    std::vector<StartProblem> Start(const Options& options);
    // One search by every chosen source. Returns at once.
    void Search();
    // A fresh list, then a search.
    void NewSearch();
    // A watch cycle ended: lists that age by cycles (the vendors') age now.
    void Age();
    // Stops every source, then the io thread. Safe to call twice.
    void Stop();

    // Every chosen source's last search has been answered
    // (SourceState::searchSettled). Cheap enough to poll.
    bool Settled() const;
    // The rows now: one merge of every chosen source's claims, none at the
    // network or broadcast address of a subnet of the last search.
    Snapshot Rows() const;
    // Addresses whose vendor device said goodbye since the last call.
    std::set<std::string> TakeGoodbyes();
    // Records the engine delivered since the last call (Options::raw), and
    // how many the bounded queue dropped meanwhile.
    std::vector<RawRecord> TakeRaw(size_t* dropped = nullptr);

    // The sources chosen, as keys in the table's order.
    std::vector<std::string> Chosen() const;
    // Problems of the sources as they are now (a daemon gone or back).
    std::vector<StartProblem> SourceProblems() const;
    // Why no search can leave at all (NoNetwork, NoSource), or nullopt while
    // one can. Reads the interfaces: call it once a search, not in a loop.
    std::optional<StartProblem> NothingSearches() const;
    // The diagnostic log's failure, once one happened (a full disk later on).
    static std::optional<StartProblem> LogProblem();
    // Once a source's table has refused a new device because it was full.
    std::optional<StartProblem> ListFullProblem() const;
    // The local UDP ports on which the per-address searches get answers.
    std::vector<int> AnswerPorts() const;
    // What a firewall must let in for the chosen sources' answers (the
    // table's ports and AnswerPorts).
    FirewallPorts Firewall() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace finder
