#include "Search.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Output.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "Watcher.h"
#include "searchlib/DeviceSearchInterface.h"
#include "sources/mdns/MdnsBrowser.h"
#include "startup/Remedies.h"
#include "startup/SearchStartup.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

bool g_rawJson = false;
std::mutex g_outputMutex;  // the raw printer runs on receive threads

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Addresses whose device said goodbye, from the receive threads to --watch.
std::mutex g_goodbyeMutex;
std::set<std::string> g_goodbyes;  // guarded by g_goodbyeMutex

std::set<std::string> TakeGoodbyes() {
    std::lock_guard<std::mutex> lock(g_goodbyeMutex);
    return std::exchange(g_goodbyes, {});
}

bool g_raw = false;

// Forwarded registry callback: every record the engine delivers (after the
// registry has handled it).
int Forwarded(void* record, int port) {
    const auto& d = *static_cast<const deviceinfo*>(record);
    if (d.type == kDeviceTypeGoodbye) {
        std::lock_guard<std::mutex> lock(g_goodbyeMutex);
        g_goodbyes.emplace(d.ip, strnlen(d.ip, sizeof d.ip));
    }
    if (!g_raw) return 0;
    if (g_rawJson) {
        nlohmann::json j = ToJson(d);
        j["event"] = "raw";
        j["port"] = port;
        PrintLine(Dump(j));
    } else {
        PrintLine("raw port=" + std::to_string(port) + " " + Line(d));
    }
    return 0;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits up to `seconds`; returns the signal that came, or 0.
int WaitForSignal(double seconds) {
    if (seconds <= 0) return 0;
    const sigset_t set = StopSignals();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    const int sig = sigtimedwait(&set, nullptr, &ts);
    return sig > 0 ? sig : 0;
}

// Says a start-up problem on standard error, with its remedy.
void Tell(const StartProblem& problem) {
    std::cerr << "nasfinder-cli: " << TerminalRemedy(problem, RunningProgram("nasfinder-cli"))
              << std::endl;
}

// Says once, on standard error, that the diagnostic log cannot be written;
// the search goes on without it.
class LogFailureReport {
public:
    void Check() {
        if (told_) return;
        const std::optional<StartProblem> problem = SearchStartup::LogProblem();
        if (!problem) return;
        told_ = true;
        Tell(*problem);
    }

private:
    bool told_ = false;
};

// Says once, on standard error, that the list is full.
class ListFullReport {
public:
    explicit ListFullReport(const SearchStartup& startup) : startup_(startup) {}
    void Check() {
        if (told_) return;
        const std::optional<StartProblem> problem = startup_.ListFullProblem();
        if (!problem) return;
        told_ = true;
        Tell(*problem);
    }

private:
    const SearchStartup& startup_;
    bool told_ = false;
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

// Waits the search phase; returns a stop signal, or 0 when the time is up.
int WaitSearchPhase(double seconds) {
    const Countdown countdown;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const double left = std::chrono::duration<double>(end - Clock::now()).count();
        if (left <= 0) break;
        countdown.Show(left);
        const int sig = WaitForSignal(std::min(left, 1.0 - std::fmod(seconds - left, 1.0)));
        if (sig != 0) {
            countdown.Clear();
            return sig;
        }
    }
    countdown.Clear();
    return 0;
}

// The vendor devices as they are (when chosen), then other makers' storage
// at addresses the vendor search does not list.
std::vector<Row> Rows(std::vector<deviceinfo> vendor, SearchStartup& startup, bool withVendor,
                      bool* mdnsSettled = nullptr) {
    if (!withVendor) vendor.clear();
    const SearchStartup::OtherMakersNow others = startup.OtherMakers(vendor);
    if (mdnsSettled != nullptr) *mdnsSettled = others.mdnsSettled;
    std::vector<Row> rows;
    for (const deviceinfo& d : vendor) {
        Row row{d, false, {}, 0};
        const auto seen = others.vendorSeenBy.find(std::string(d.ip, strnlen(d.ip, sizeof d.ip)));
        if (seen != others.vendorSeenBy.end()) row.alsoSeenBy = seen->second;
        rows.push_back(row);
    }
    for (const StorageDevice& o : others.devices) rows.push_back(Row{ToRecord(o), true, o, 0});
    return rows;
}

// With --raw every line of standard output is one JSON value (JSON lines),
// so the final list is printed on one line too.
void PrintList(const std::vector<Row>& rows, bool json, bool oneLine) {
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const Row& row : rows) list.push_back(RowJson(row));
        PrintLine(Dump(list, oneLine ? -1 : 2));
    } else if (!rows.empty()) {
        std::string table = RowTable(rows);
        table.pop_back();
        PrintLine(table);
    } else {
        std::cerr << "No storage devices found." << std::endl;
    }
}

// --watch: prints a line for each event.
void PrintEvent(bool json, const char* what, const Row& row) {
    if (json) {
        nlohmann::json j = RowJson(row);
        j["event"] = what;
        PrintLine(Dump(j));
    } else {
        PrintLine(std::string(what[0] == 'a' ? "+ " : "- ") + what + " " + RowLine(row));
    }
}

// Says once, on standard error, that the mDNS search is off and why.
class MdnsReport {
public:
    explicit MdnsReport(const SearchStartup& startup) : startup_(startup) {}
    // Says it once when the source goes away, and once when it is back.
    void Check() {
        const std::optional<StartProblem> problem = startup_.MdnsProblem();
        if (problem && !told_) {
            told_ = true;
            Tell(*problem);
        } else if (!problem && told_ && startup_.Mdns() != nullptr &&
                   startup_.Mdns()->Available()) {
            told_ = false;
            std::cerr << "nasfinder-cli: the mDNS search for storage of other makers is back."
                      << std::endl;
        }
    }

private:
    const SearchStartup& startup_;
    bool told_ = false;
};

// The registry's refresh cycle (search, wait an interval, age), with the list
// checked for changes twice a second, until a stop signal.
int Watch(SearchStartup& startup, const Options& options, LogFailureReport& logFailure,
          MdnsReport& mdnsReport, ListFullReport& listFull) {
    CDeviceSearchInterface& registry = *CDeviceSearchInterface::GetInstance();
    const bool json = options.json;
    Watcher watcher([json](const char* what, const Row& row) { PrintEvent(json, what, row); });
    std::vector<deviceinfo> list;
    auto update = [&] {
        registry.GetDeviceList(list);
        // One snapshot: the other makers' rows and whether the absence of
        // DNS-SD's means a box left.
        bool settled = true;
        std::vector<Row> rows = Rows(list, startup, options.sources.vendor, &settled);
        watcher.Update(rows, TakeGoodbyes(), settled);
    };
    auto nextCycle = Clock::now() + std::chrono::duration<double>(options.intervalSeconds);
    for (;;) {
        update();
        logFailure.Check();
        mdnsReport.Check();
        listFull.Check();
        const double untilCycle = std::chrono::duration<double>(nextCycle - Clock::now()).count();
        if (WaitForSignal(std::max(0.0, std::min(untilCycle, 0.5))) != 0) return 0;
        if (Clock::now() >= nextCycle) {
            registry.RefreshDeviceList();
            update();
            watcher.CycleEnded();  // what ageing dropped counts one miss
            startup.Search();
            nextCycle += std::chrono::duration<double>(options.intervalSeconds);
        }
    }
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunSearch(const Options& options) {
    CDeviceSearchInterface& registry = *CDeviceSearchInterface::GetInstance();
    // Standard output carries only results; diagnostics reach standard error
    // only when asked for.
    SearchDeviceShowLog::io_log_set_console(stderr);
    SearchDeviceShowLog::io_log_set_console_enabled(options.verbose);
    g_rawJson = options.json;

    StartOptions start;
    start.forward = Forwarded;
    g_raw = options.raw;
    start.logDir = options.logDir;
    start.multi = options.multi;
    start.everyLan = options.everyLan;
    start.targets = options.targets;
    start.vendor = options.sources.vendor;
    start.mdns = options.sources.mdns;
    start.wsd = options.sources.wsd;
    start.netbios = options.sources.netbios;
    start.upnp = options.sources.upnp;
    start.report = options.verbose ? stderr : nullptr;
    SearchStartup startup;
    LogFailureReport logFailure;
    MdnsReport mdnsReport(startup);
    ListFullReport listFull(startup);
    for (const StartProblem& problem : startup.Start(start)) {
        // The log and DNS-SD are said by their reports, once, also when they
        // fail later on.
        if (problem.kind == StartProblem::Kind::Log) {
            logFailure.Check();
        } else if (problem.kind == StartProblem::Kind::Mdns) {
            mdnsReport.Check();
        } else {
            Tell(problem);
        }
    }
    startup.Search();

    if (options.watch) {
        const int status = Watch(startup, options, logFailure, mdnsReport, listFull);
        startup.Stop();
        return status;
    }
    const int sig = WaitSearchPhase(options.waitSeconds);
    std::vector<deviceinfo> devices;
    registry.GetDeviceList(devices);
    const std::vector<Row> rows = Rows(devices, startup, options.sources.vendor);
    startup.Stop();
    logFailure.Check();
    listFull.Check();
    // Interrupted (Ctrl-C, SIGTERM): what was found so far is printed all the
    // same, and the status says the search did not run its course.
    PrintList(rows, options.json, options.raw);
    if (sig != 0) return 128 + sig;
    return rows.empty() ? 1 : 0;
}

}  // namespace cli
