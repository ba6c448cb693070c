#include "Search.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Output.h"
#include "details/Details.h"
#include "finder/Finder.h"
#include "finder/Presence.h"
#include "finder/Rows.h"
#include "finder/SourceTable.h"
#include "known/Listing.h"
#include "startup/Notices.h"
#include "startup/Remedies.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// What the main loop waits on: a source changed something, or a stop signal
// came. Both are file descriptors the loop polls: an eventfd that Changed
// writes (from the sources' threads, under the engine's delivery lock: one
// non-blocking write, no lock), and a signalfd for SIGINT and SIGTERM, which
// every thread blocks (BlockStopSignals), so no thread but the loop handles
// them.
class Wakeup {
public:
    Wakeup() {
        const sigset_t set = StopSignals();
        changes_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~Wakeup() {
        if (changes_ >= 0) close(changes_);
        if (signals_ >= 0) close(signals_);
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Any thread.
    void Changed() {
        lastChange_.store(Clock::now().time_since_epoch().count());
        const uint64_t one = 1;
        // A full counter (never, in practice) already wakes the loop.
        [[maybe_unused]] const ssize_t n = write(changes_, &one, sizeof one);
    }
    // Waits until something changed, a signal came or `until`; returns the
    // first stop signal that came (now or before), or 0. Takes the changes
    // noted so far.
    int Wait(Clock::time_point until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd fds[2] = {{changes_, POLLIN, 0}, {signals_, POLLIN, 0}};
        const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
        if (poll(fds, 2, timeout) > 0) {
            uint64_t count = 0;
            if ((fds[0].revents & POLLIN) != 0) {
                [[maybe_unused]] const ssize_t n = read(changes_, &count, sizeof count);
            }
            if ((fds[1].revents & POLLIN) != 0) TakeSignal();
        }
        return signal_;
    }
    // When a source last reported a change; the epoch before the first.
    Clock::time_point LastChange() const {
        return Clock::time_point(Clock::duration(lastChange_.load()));
    }

private:
    void TakeSignal() {
        signalfd_siginfo info{};
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (signal_ == 0) signal_ = static_cast<int>(info.ssi_signo);
        }
    }

    int changes_ = -1;
    int signals_ = -1;
    int signal_ = 0;  // the first stop signal; the loop's thread
    std::atomic<Clock::rep> lastChange_{0};
};

void Tell(const StartProblem& problem) {
    std::cerr << "nasfinder-cli: " << TerminalRemedy(problem, RunningProgram("nasfinder-cli"))
              << std::endl;
}

// Says on standard error what Notices has as news: each problem once, and
// a source's search once when it is back.
class Reports {
public:
    explicit Reports(const finder::Finder& f) : finder_(f) {}

    void Start(std::vector<StartProblem> problems, std::optional<StartProblem> nothing) {
        Say(notices_.Start(std::move(problems), std::move(nothing)));
    }

    void Check() {
        Say(notices_.Check(finder::Finder::LogProblem(), finder_.ListFullProblem(),
                           finder_.SourceProblems()));
    }

private:
    static void Say(const Notices::News& news) {
        for (const StartProblem& p : news.told) Tell(p);
        for (const std::string& key : news.back) {
            const finder::SourceEntry* entry = finder::FindSource(key);
            std::cerr << "nasfinder-cli: the " << (entry != nullptr ? entry->name : key)
                      << " search is back." << std::endl;
        }
    }

    const finder::Finder& finder_;
    Notices notices_;
};

// The countdown on a terminal; nothing when standard error is redirected.
class Countdown {
public:
    Countdown() : tty_(isatty(STDERR_FILENO) == 1) {}
    void Show(double left) const {
        if (tty_)
            std::fprintf(stderr, "\rSearching for devices... %2d s ",
                         static_cast<int>(std::ceil(left)));
    }
    void Clear() const {
        if (tty_) std::fprintf(stderr, "\r%40s\r", "");
    }

private:
    bool tty_;
};

void PrintRaw(finder::Finder& f, bool json) {
    size_t dropped = 0;
    for (const finder::RawRecord& raw : f.TakeRaw(&dropped)) {
        PrintLine(json ? Dump(RawJson(raw)) : RawLine(raw));
    }
    if (dropped != 0) {
        std::cerr << "nasfinder-cli: " << dropped
                  << " raw records were dropped: the output did not keep up." << std::endl;
    }
}

// Whether the user's locale takes UTF-8 (LC_ALL, else LC_CTYPE, else LANG;
// "C" and "POSIX" do not).
bool Utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string v(value);
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
    }
    return false;
}

// The table's width: COLUMNS, else the terminal's; none in a pipe or file
// (a program reading the table gets every character).
TableStyle TerminalStyle() {
    TableStyle style;
    style.utf8 = Utf8Locale();
    if (isatty(STDOUT_FILENO) != 1) return style;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && n > 0 && n < 100000) {
            style.width = static_cast<size_t>(n);
            return style;
        }
    }
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) style.width = size.ws_col;
    return style;
}

// With --raw every line of standard output is one JSON value (JSON lines),
// so the final list is printed on one line too. An empty table prints
// nothing: standard error says why.
void PrintList(const std::vector<Row>& rows, bool json, bool oneLine, bool details = false) {
    if (json) {
        WriteJsonList(stdout, rows, oneLine ? -1 : 2);
        std::fflush(stdout);
    } else if (!rows.empty()) {
        TableStyle style = TerminalStyle();
        style.details = details;
        std::string table = RowTable(rows, style);
        table.pop_back();
        PrintLine(table);
    }
}

// Says the memory's problems (a bad state file set aside) on standard error.
void TellMemory(known::Listing& listing) {
    for (const std::string& problem : listing.TakeProblems()) {
        std::cerr << "nasfinder-cli: " << problem << std::endl;
    }
}

// --watch: a line for each event of one update, each with its time, in the
// feed's order (finder::FeedOrder: the same network, the same lines). Boxes
// that appear or change are seen now, listed with their MACs (Listing).
void PrintEvents(bool json, std::vector<finder::PresenceEvent> events,
                 const known::Listing& listing,
                 std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
    using Kind = finder::PresenceEvent::Kind;
    std::stable_sort(events.begin(), events.end(),
                     [](const finder::PresenceEvent& a, const finder::PresenceEvent& b) {
                         return finder::FeedOrder(a.row, b.row);
                     });
    const std::string time = WatchTime(at);
    if (json) {
        std::vector<Row> seen;
        for (const finder::PresenceEvent& e : events) {
            if (e.kind != Kind::Gone) seen.push_back(e.row);
        }
        if (!seen.empty()) seen = listing.Rows(std::move(seen), false, known::Now());
        size_t next = 0;
        for (finder::PresenceEvent& e : events) {
            if (e.kind != Kind::Gone) e.row = std::move(seen[next++]);
            nlohmann::json j = RowJson(e.row);
            j["event"] = finder::EventName(e.kind);
            j["time"] = time;
            PrintLine(Dump(j));
        }
    } else {
        for (const finder::PresenceEvent& e : events) {
            const char* mark = e.kind == Kind::Appeared  ? "+ "
                               : e.kind == Kind::Changed ? "~ "
                                                         : "- ";
            // The time last: a reader of the row's words in order is unchanged.
            PrintLine(mark + std::string(finder::EventName(e.kind)) + " " + RowLine(e.row) +
                      " time=" + time);
        }
    }
}

std::chrono::system_clock::time_point WallClock() {
    return std::chrono::system_clock::now();
}

// Search, wait an interval, age: each row printed as soon as a source
// delivers it, until a stop signal.
int Watch(finder::Finder& f, const Options& options, Wakeup& wakeup, Reports& reports,
          known::Listing& listing) {
    const bool json = options.json;
    finder::Presence presence(finder::Presence::Gone::Forget);
    auto update = [&] {
        finder::Snapshot now = f.Rows();
        PrintEvents(json, presence.Update(now.rows, f.TakeGoodbyes(), now.unsettled, WallClock()),
                    listing);
    };
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.intervalSeconds));
    auto nextCycle = Clock::now() + interval;
    for (;;) {
        if (options.raw) PrintRaw(f, json);
        update();
        reports.Check();
        // Reports that change without a row (a daemon going) are looked at
        // at least twice a second.
        const auto until = std::min(nextCycle, Clock::now() + std::chrono::milliseconds(500));
        if (wakeup.Wait(until) != 0) return 0;
        if (Clock::now() >= nextCycle) {
            // Remembered once a cycle: what was listed in it.
            listing.Remember(f.Rows().rows, known::Now());
            TellMemory(listing);
            f.Age();
            update();
            PrintEvents(json, presence.CycleEnded(), listing);  // what ageing dropped: one miss
            f.Search();
            nextCycle += interval;
        }
    }
}

// How often a search without a fixed wait looks whether every source has
// settled (that turns without a change to wake on).
constexpr std::chrono::milliseconds kSettledPoll{50};

// Waits the search phase with a countdown; returns a stop signal, or 0. With
// --wait, exactly that long; without, until finder::SearchEnds (the
// countdown shows the longest it may take).
int WaitSearchPhase(finder::Finder& f, const Options& options, Wakeup& wakeup, Reports& reports,
                    Clock::time_point start) {
    const Countdown countdown;
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.waitSeconds));
    std::optional<Clock::time_point> settledSince;
    for (;;) {
        if (options.raw) PrintRaw(f, options.json);
        reports.Check();
        const auto now = Clock::now();
        if (now >= end) break;
        if (!options.fixedWait) {
            if (!f.Settled()) {
                settledSince.reset();
            } else if (!settledSince) {
                settledSince = now;
            }
            if (finder::SearchOver(start, settledSince, std::max(start, wakeup.LastChange()),
                                   now)) {
                break;
            }
        }
        const double left = std::chrono::duration<double>(end - now).count();
        countdown.Show(left);
        // Wake at the next whole second of the countdown, or at a change.
        const double toTick = std::fmod(left, 1.0) > 0 ? std::fmod(left, 1.0) : 1.0;
        const auto tick = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(toTick));
        auto until = std::min(end, tick);
        if (!options.fixedWait) until = std::min(until, now + kSettledPoll);
        if (const int sig = wakeup.Wait(until); sig != 0) {
            countdown.Clear();
            return sig;
        }
    }
    countdown.Clear();
    return 0;
}

// Fills the rows' offers (details::FillOffers) on a thread of its own while
// this loop waits for its end or a stop signal, which ends it at once (the
// helpers are killed). Returns the signal, or 0.
int AskDetails(std::vector<Row>& rows, Wakeup& wakeup) {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    details::RunOptions ask = details::DefaultOptions();
    ask.cancel = &cancel;
    details::Asked asked;
    std::thread asking([&] {
        asked = details::FillOffers(rows, ask);
        done = true;
        wakeup.Changed();
    });
    int sig = 0;
    while (!done) {
        sig = wakeup.Wait(Clock::now() + std::chrono::seconds(1));
        if (sig != 0) cancel = true;
    }
    asking.join();
    // Their rows say nothing of shares, as for a box that did not answer:
    // the list of boxes asked was cut, and that is said.
    if (asked.unasked != 0 && sig == 0) {
        std::cerr << "nasfinder-cli: --details: " << asked.unasked << " of " << asked.boxes
                  << " boxes that serve files were not asked: the time for details ran out."
                  << std::endl;
    }
    return sig;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunSearch(const Options& options) {
    // Lives to the process's end: the signal thread is detached and may still
    // hold it after this returns.
    // Before the finder: its sources may tell of a change until it stopped.
    Wakeup wakeup;
    finder::Options start;
    start.sources = options.sources;
    start.targets = options.targets;
    start.logDir = options.logDir;
    start.multi = options.multi;
    start.everyLan = options.everyLan;
    start.report = options.verbose;
    start.verbose = options.verbose;
    start.raw = options.raw;
    start.changed = [&wakeup] { wakeup.Changed(); };
    finder::Finder f;
    Reports reports(f);
    std::vector<StartProblem> problems = f.Start(start);
    // Said first when there is no network (Notices): nothing else matters yet.
    const std::optional<StartProblem> nothing = f.NothingSearches();
    reports.Start(std::move(problems), nothing);
    if (nothing) {
        // A watch waits for a network to come up; one search would be in vain.
        if (!options.watch) {
            f.Stop();
            PrintList({}, options.json, options.raw);
            return kNothingSearched;
        }
    }
    const Clock::time_point searched = Clock::now();
    f.Search();

    known::Listing listing(known::DefaultDirectory());
    if (options.watch) {
        const int status = Watch(f, options, wakeup, reports, listing);
        std::vector<Row> listed = f.Rows().rows;
        f.Stop();
        listing.Remember(std::move(listed), known::Now());
        TellMemory(listing);
        return status;
    }
    int sig = WaitSearchPhase(f, options, wakeup, reports, searched);
    std::vector<Row> rows = f.Rows().rows;
    reports.Check();  // before the sources stop: a stopped source is not "back"
    // The network may have gone while the search ran.
    const std::optional<StartProblem> none =
        rows.empty() && sig == 0 ? f.NothingSearches() : std::nullopt;
    const finder::FirewallPorts firewall = f.Firewall();
    f.Stop();
    // Asked only now, and only when the user wants it: nothing connects to a
    // box's file service otherwise. At most 10 s more, whatever the boxes do.
    // A stop signal ends it at once (the helpers are killed).
    if (options.details && sig == 0) sig = AskDetails(rows, wakeup);
    if (options.raw) PrintRaw(f, options.json);
    const int64_t now = known::Now();
    listing.Remember(rows, now);
    const size_t found = rows.size();
    rows = listing.Rows(std::move(rows), options.known, now);
    TellMemory(listing);
    // Interrupted (Ctrl-C, SIGTERM): what was found so far is printed all the
    // same, and the status says the search did not run its course.
    PrintList(rows, options.json, options.raw, options.details);
    if (sig != 0) return 128 + sig;
    if (found != 0) return kFound;
    if (none) {
        Tell(*none);
        return kNothingSearched;
    }
    std::cerr << TerminalNothingFound(firewall) << std::endl;
    return kNothingFound;
}

}  // namespace cli
