/*
 * Runs the chosen discovery sources for a front end and turns their state into rows, goodbyes, raw
 * records and problems. Impl keeps one Running per chosen source (its table, its host and the
 * source itself), an io_context served by its own thread, and an HTTP fetcher bound to that
 * context. Start builds them in the source table's order, starts the privileged sources, drops
 * capabilities, then starts the io thread and the remaining sources; Stop undoes this in reverse.
 * Engine callbacks fill the goodbye and raw queues under queueLock, and TakeGoodbyes and TakeRaw
 * empty them on the front end's thread.
 */
#include "Finder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Rows.h"
#include "SourceTable.h"
#include "netcommon/Capabilities.h"
#include "netcommon/ProcessLog.h"
#include "netcommon/SearchTargets.h"
#include "sources/http/HttpFetch.h"
#include "sources/model/Source.h"

namespace finder {
namespace {

// Raw records waiting for the front end: beyond this, the oldest go (a front
// end whose output is stuck must not hold up the engine, nor grow without
// bound).
constexpr size_t kMaxRawQueued = 65536;

// A record as the engine delivered it, as a vendor row of its own (no merge:
// this runs under the engine's delivery lock for every record).
Row RawRow(const StorageClaim& record) {
    Row row;
    row.ip = record.ip;
    row.sources = {"vendor"};
    // A record without a vendor part still yields a row, built from an empty VendorRecord.
    TakeVendorRecord(row, record.vendor.value_or(VendorRecord{}));
    row.share = "smb://" + row.ip;
    return row;
}

}  // namespace

// Example with start at 0: while unsettled the end is 11 s; settled since 2 s with the last change
// at 1.8 s gives max(2, 2.3, 0) = 2.3 s; a change at 10.8 s gives 11.3 s, capped to 11 s. Putting
// start in the max keeps the end from falling before the start.
Clock::time_point SearchEnds(Clock::time_point start, std::optional<Clock::time_point> settledSince,
                             Clock::time_point lastChange) {
    const Clock::time_point latest = start + kLongestSearch;
    if (!settledSince) return latest;
    return std::min(latest, std::max({*settledSince, lastChange + kQuietTime, start}));
}

struct Finder::Impl {
    // Table and host live on the heap so their addresses stay fixed when `running` grows: the host
    // holds a reference to the table, and the source holds a reference to the host.
    struct Running {
        const SourceEntry* entry;
        std::unique_ptr<LockedTable> table;
        std::unique_ptr<SourceHost> host;
        std::unique_ptr<Source> source;
    };

    Options options;
    std::vector<SearchTarget> targets;
    boost::asio::io_context io;
    // Keeps io.run() from returning while no handler is queued; StopIo releases it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        boost::asio::make_work_guard(io)};
    // Created in Start on `io`; reset in Stop only after the io thread has ended.
    std::unique_ptr<http::Fetcher> fetcher;
    std::thread ioThread;
    std::vector<Running> running;  // in the table's order
    bool started = false;
    // The network and broadcast addresses of the last search's subnets:
    // never a row. The front end's thread only (Search, Rows).
    std::set<uint32_t> edges;

    // Shared by the engine's receive threads, which fill the queues, and the front end's thread,
    // which empties them.
    std::mutex queueLock;
    std::set<std::string> goodbyes;  // guarded by queueLock
    std::deque<RawRecord> raw;       // guarded by queueLock
    size_t rawDropped = 0;           // guarded by queueLock

    void Changed() const {
        if (options.changed) options.changed();
    }

    // On the engine's receive threads, with its delivery lock held.
    void Goodbye(const std::string& ip) {
        std::lock_guard<std::mutex> guard(queueLock);
        goodbyes.insert(ip);
    }
    // The row is built before locking, so the lock covers only the queue. With 65536 records
    // queued, the oldest is dropped and counted until TakeRaw reports and resets the count.
    void Delivered(const StorageClaim& record, int port) {
        Row row = RawRow(record);
        std::lock_guard<std::mutex> guard(queueLock);
        if (raw.size() >= kMaxRawQueued) {
            raw.pop_front();
            ++rawDropped;
        }
        raw.push_back({std::move(row), port});
    }

    // The table must exist before the host that refers to it, and the source is built from the
    // host last. The callbacks capture `this`, so these objects must not outlive Impl; Stop clears
    // `running` first.
    void Make(const SourceEntry& entry) {
        Running r{&entry, nullptr, nullptr, nullptr};
        r.table = std::make_unique<LockedTable>(entry.bit, [this] { Changed(); });
        VendorConfig vendor;
        vendor.logDir = options.logDir;
        vendor.multi = options.multi;
        vendor.everyLan = options.everyLan;
        vendor.report = options.report;
        vendor.goodbye = [this](const std::string& ip) { Goodbye(ip); };
        vendor.keepRaw = options.raw;
        vendor.raw = [this](const StorageClaim& record, int port) { Delivered(record, port); };
        r.host = std::unique_ptr<SourceHost>(new SourceHost{entry.bit, *r.table,
                                                            [this] { Changed(); }, io, *fetcher,
                                                            options.targets, std::move(vendor)});
        r.source = entry.make(*r.host);
        running.push_back(std::move(r));
    }

    // Does nothing if the thread never started. The cancel runs as a posted handler, so the
    // fetcher is touched only on the io thread; releasing the guard and stopping the context ends
    // run(), and join waits for it.
    void StopIo() {
        if (!ioThread.joinable()) return;
        boost::asio::post(io, [this] {
            fetcher->CancelAll();
            work.reset();
            io.stop();
        });
        ioThread.join();
    }
};

Finder::Finder() : impl_(std::make_unique<Impl>()) {}

Finder::~Finder() {
    Stop();
}

std::vector<StartProblem> Finder::Start(const Options& options) {
    Impl& d = *impl_;
    std::vector<StartProblem> problems;
    // A second call does nothing and reports no problems.
    if (d.started) return problems;
    d.started = true;
    d.options = options;
    // Standard output carries only results; diagnostics reach standard error
    // only when asked for.
    processlog::SetConsole(stderr, options.verbose);
    std::string error;
    ParseSearchTargets(options.targets, d.targets, error);  // the front ends checked them
    d.fetcher = std::make_unique<http::Fetcher>(d.io);
    // Iterates the source table rather than the requested keys, so a key listed twice still makes
    // only one source, and sources keep the table's order.
    for (const SourceEntry& entry : Sources()) {
        const bool chosen = options.sources.empty()
                                ? entry.byDefault
                                : std::find(options.sources.begin(), options.sources.end(),
                                            entry.key) != options.sources.end();
        if (chosen) d.Make(entry);
    }
    // What binds a privileged port first; then nothing needs a capability.
    for (Impl::Running& r : d.running) {
        if (r.entry->privileged) r.source->Start();
    }
    std::string dropError;
    // A failed drop does not stop start-up; it is only reported.
    if (!DropAllCapabilities(dropError)) {
        StartProblem p{StartProblem::Kind::Privileges};
        p.detail = dropError;
        problems.push_back(p);
    }
    // Captures Impl by reference; Impl lives as long as the Finder, whose destructor joins this
    // thread through Stop.
    d.ioThread = std::thread([&d] { d.io.run(); });
    for (Impl::Running& r : d.running) {
        if (!r.entry->privileged) r.source->Start();
    }
    std::vector<StartProblem> now = SourceProblems();
    // The sources' problems go before the privilege problem, and the log problem goes last.
    problems.insert(problems.begin(), now.begin(), now.end());
    if (std::optional<StartProblem> p = LogProblem()) problems.push_back(*p);
    return problems;
}

void Finder::Search() {
    SearchRound round{LocalAddresses(), impl_->targets};
    // The addresses are read afresh on each search, and the edges replace those that Rows filtered
    // by before.
    impl_->edges = SubnetEdges(round.addresses);
    for (Impl::Running& r : impl_->running) r.source->Search(round);
}

void Finder::NewSearch() {
    for (Impl::Running& r : impl_->running) {
        // Each source is cleared before its table.
        r.source->Clear();
        r.table->Clear();
    }
    Search();
}

void Finder::Age() {
    for (Impl::Running& r : impl_->running) r.source->Age();
}

void Finder::Stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    d.started = false;
    // The io sources stop on the io thread, which ends after them; only then
    // may their shells go (a completion could still reach one before).
    for (Impl::Running& r : d.running) r.source->Stop();
    d.StopIo();
    // Once the list is empty, the per-source queries return empty or neutral results and Search
    // does nothing.
    d.running.clear();
    d.fetcher.reset();
}

bool Finder::Settled() const {
    // Returns true when no source is running.
    for (const Impl::Running& r : impl_->running) {
        if (!r.source->State().searchSettled) return false;
    }
    return true;
}

Snapshot Finder::Rows() const {
    // One list of every claim, copied once (a claim is some 600 bytes and a
    // table holds thousands: the merge's copies are the search's peak).
    size_t held = 0;
    for (const Impl::Running& r : impl_->running) held += r.table->Size();
    std::vector<HeldClaim> claims;
    // The reserve counts only table sizes; Collect may add more claims, which the vector then
    // grows for.
    claims.reserve(held);
    std::set<std::string> unsettled;
    for (const Impl::Running& r : impl_->running) {
        r.source->Collect(claims);
        r.table->AppendClaims(claims);
        // Uses `settled` (everything reported), not `searchSettled`, which is what Settled()
        // reads.
        if (!r.source->State().settled) unsettled.insert(r.entry->key);
    }
    DropClaimsAt(claims, impl_->edges);
    return {MergeRows(std::move(claims)), std::move(unsettled)};
}

std::set<std::string> Finder::TakeGoodbyes() {
    std::lock_guard<std::mutex> guard(impl_->queueLock);
    return std::exchange(impl_->goodbyes, {});
}

std::vector<RawRecord> Finder::TakeRaw(size_t* dropped) {
    std::lock_guard<std::mutex> guard(impl_->queueLock);
    // Records are moved out, and the drop count resets so that each drop is reported once.
    std::vector<RawRecord> out(std::make_move_iterator(impl_->raw.begin()),
                               std::make_move_iterator(impl_->raw.end()));
    impl_->raw.clear();
    if (dropped != nullptr) *dropped = impl_->rawDropped;
    impl_->rawDropped = 0;
    return out;
}

std::vector<std::string> Finder::Chosen() const {
    std::vector<std::string> keys;
    for (const Impl::Running& r : impl_->running) keys.emplace_back(r.entry->key);
    return keys;
}

std::vector<StartProblem> Finder::SourceProblems() const {
    std::vector<StartProblem> out;
    for (const Impl::Running& r : impl_->running) {
        for (const SourceProblem& sp : r.source->State().problems) {
            // A negative method index means the source as a whole; a method that still searches
            // from other ports is PortHeld; any other failed method is SearchMethod.
            StartProblem p{sp.method < 0       ? StartProblem::Kind::Source
                           : sp.stillSearching ? StartProblem::Kind::PortHeld
                                               : StartProblem::Kind::SearchMethod};
            p.code = sp.code;
            p.source = r.entry->key;
            p.method = sp.method;
            p.port = sp.port;
            p.localIp = sp.localIp;
            p.detail = sp.detail;
            p.fallback = sp.fallback;
            p.holder = sp.holder;
            p.holderPid = sp.holderPid;
            out.push_back(p);
        }
    }
    return out;
}

std::optional<StartProblem> Finder::NothingSearches() const {
    // No IPv4 address is checked before the sources. With none running, NoSource is returned with
    // an empty key list; otherwise the keys are joined, e.g. "mdns,vendor".
    if (LocalAddresses().empty()) return StartProblem{StartProblem::Kind::NoNetwork};
    StartProblem p{StartProblem::Kind::NoSource};
    for (const Impl::Running& r : impl_->running) {
        if (r.source->State().searching) return std::nullopt;
        p.source += (p.source.empty() ? "" : ",") + std::string(r.entry->key);
    }
    return p;
}

std::optional<StartProblem> Finder::LogProblem() {
    const std::string failure = processlog::Failure();
    if (failure.empty()) return std::nullopt;
    StartProblem p{StartProblem::Kind::Log};
    p.detail = failure;
    return p;
}

std::optional<StartProblem> Finder::ListFullProblem() const {
    // Reports only the first source, in table order, with any refusals from the source or its
    // table.
    for (const Impl::Running& r : impl_->running) {
        const SourceState state = r.source->State();
        const size_t refused = state.refused + r.table->Refused();
        if (refused == 0) continue;
        StartProblem p{StartProblem::Kind::ListFull};
        p.source = r.entry->key;
        p.code =
            static_cast<int>(state.capacity != 0 ? state.capacity : StorageTable::kMaxAddresses);
        return p;
    }
    return std::nullopt;
}

FirewallPorts Finder::Firewall() const {
    return FirewallPortsOf(Chosen(), AnswerPorts());
}

std::vector<int> Finder::AnswerPorts() const {
    std::vector<int> ports;
    for (const Impl::Running& r : impl_->running) {
        // Concatenated in source order; duplicates are kept.
        for (int port : r.source->State().answerPorts) ports.push_back(port);
    }
    return ports;
}

}  // namespace finder
