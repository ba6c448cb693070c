#include "Search.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Output.h"
#include "SearchDeviceLib/Common/Capabilities.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "mdnslib/MdnsBrowser.h"
#include "searchlib/DeviceSearchInterface.h"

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

// Forwarded registry callback: every record the engine delivers.
int PrintRaw(void* record, int port) {
    const auto& d = *static_cast<const deviceinfo*>(record);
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

std::string MethodName(int index, const search_worker_state& st) {
    if (index == 0) return "broadcast search";
    if (index == 1) return "SSDP search";
    return std::string("SSDP search from ") + st.local_ip;
}

// What to do about it, chosen by the error number: the error text may be
// translated by the C library.
std::string Remedy(const search_worker_state& st) {
    if (st.error_code == EACCES || st.error_code == EPERM) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string path =
            n > 0 ? std::string(self, static_cast<size_t>(n)) : "nasfinder-cli";
        return "it needs permission to use the port: reinstall the package, run it as root, or "
               "run: sudo setcap cap_net_bind_service=+ep " +
               path;
    }
    if (st.error_code == EADDRINUSE) {
        return "another program uses the port; close it and search again";
    }
    return "check the network settings";
}

// Says once, on standard error, which search methods could not start.
void ReportFailedMethods(CDeviceSearchInterface& registry) {
    search_worker_state st{};
    for (int i = 0; registry.GetWorkerState(i, &st) == 1; ++i) {
        if (st.running) continue;
        std::cerr << "nasfinder-cli: some storage devices may be missing: the " << MethodName(i, st)
                  << " is off, UDP port " << st.port << " (" << st.error << "); " << Remedy(st)
                  << ". Searching with the other methods." << std::endl;
    }
}

// Says once, on standard error, that the diagnostic log cannot be written;
// the search goes on without it.
class LogFailureReport {
public:
    void Check() {
        if (told_) return;
        const std::string failure = SearchDeviceShowLog::io_log_failure();
        if (failure.empty()) return;
        told_ = true;
        std::cerr << "nasfinder-cli: " << failure << "; searching without the log." << std::endl;
    }

private:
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

// The vendor devices as they are, then the mDNS devices at addresses the
// vendor search does not list.
std::vector<Row> Rows(const std::vector<deviceinfo>& vendor, const MdnsBrowser* mdns) {
    std::vector<Row> rows;
    for (const deviceinfo& d : vendor) rows.push_back(Row{d, false, {}, {}, {}, {}});
    if (mdns == nullptr) return rows;
    for (const MdnsDevice& m : NotListedByVendor(mdns->Devices(), vendor)) {
        rows.push_back(Row{ToRecord(m), true, m.name, m.hostName, m.model, m.services});
    }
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

// --watch: prints a line whenever a device (by IP) appears or disappears.
class Watcher {
public:
    explicit Watcher(bool json) : json_(json) {}
    void Update(const std::vector<Row>& now) {
        std::map<std::string, Row> next;
        for (const Row& row : now) next.emplace(row.record.ip, row);
        for (const auto& [ip, row] : next) {
            if (shown_.count(ip) == 0) Event("appeared", row);
        }
        for (const auto& [ip, row] : shown_) {
            if (next.count(ip) == 0) Event("disappeared", row);
        }
        shown_ = std::move(next);
    }

private:
    void Event(const char* what, const Row& row) const {
        if (json_) {
            nlohmann::json j = RowJson(row);
            j["event"] = what;
            PrintLine(Dump(j));
        } else {
            PrintLine(std::string(what[0] == 'a' ? "+ " : "- ") + what + " " +
                      (row.mdns ? "mdns " : "") + Line(row.record));
        }
    }
    bool json_;
    std::map<std::string, Row> shown_;
};

// Says once, on standard error, that the mDNS search is off and why.
class MdnsReport {
public:
    explicit MdnsReport(const MdnsBrowser* mdns) : mdns_(mdns) {}
    void Check() {
        if (told_ || mdns_ == nullptr || mdns_->Available()) return;
        const std::string problem = mdns_->Problem();
        if (problem.empty()) return;
        told_ = true;
        std::cerr << "nasfinder-cli: " << problem << ". Searching with the other methods."
                  << std::endl;
    }

private:
    const MdnsBrowser* mdns_;
    bool told_ = false;
};

// The registry's refresh cycle (search, wait an interval, age), with the list
// checked for changes twice a second, until a stop signal.
int Watch(CDeviceSearchInterface& registry, const Options& options, LogFailureReport& logFailure,
          MdnsBrowser* mdns) {
    Watcher watcher(options.json);
    std::vector<deviceinfo> list;
    auto nextCycle = Clock::now() + std::chrono::duration<double>(options.intervalSeconds);
    for (;;) {
        registry.GetDeviceList(list);
        watcher.Update(Rows(list, mdns));
        logFailure.Check();
        const double untilCycle = std::chrono::duration<double>(nextCycle - Clock::now()).count();
        if (WaitForSignal(std::max(0.0, std::min(untilCycle, 0.5))) != 0) return 0;
        if (Clock::now() >= nextCycle) {
            registry.RefreshDeviceList();
            registry.SendSearchDeviceCommand(nullptr);
            if (mdns != nullptr) mdns->Retry();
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
    registry.SetReportStream(options.verbose ? stderr : nullptr);
    SearchDeviceShowLog::io_log_set_console(stderr);
    SearchDeviceShowLog::io_log_set_console_enabled(options.verbose);
    g_rawJson = options.json;
    LogFailureReport logFailure;

    std::string logDir = options.logDir;
    if (!logDir.empty() && logDir.back() != '/') logDir += '/';
    std::vector<const char*> targets;
    for (const std::string& t : options.targets) targets.push_back(t.c_str());
    const search_options searchOptions{options.everyLan ? 1 : 0, targets.data(),
                                       static_cast<int>(targets.size())};
    search_dll_set_options(&searchOptions);  // the targets were checked with the options
    registry.DeviceSearchDllInit(options.raw ? PrintRaw : nullptr, !logDir.empty(),
                                 logDir.empty() ? nullptr : logDir.c_str(), options.multi);
    // Port 67 is bound (or could not be): nothing needs a capability any more.
    std::string dropError;
    if (!DropAllCapabilities(dropError)) {
        std::cerr << "nasfinder-cli: could not give up privileges: " << dropError << std::endl;
    }
    logFailure.Check();
    ReportFailedMethods(registry);
    registry.SendSearchDeviceCommand(nullptr);
    // Started after the capabilities are gone: avahi's thread never has any.
    std::unique_ptr<MdnsBrowser> mdns;
    if (!options.vendorsOnly) {
        mdns = std::make_unique<MdnsBrowser>();
        mdns->Start();
    }
    MdnsReport mdnsReport(mdns.get());
    mdnsReport.Check();

    int status;
    if (options.watch) {
        status = Watch(registry, options, logFailure, mdns.get());
        registry.DeviceSearchDllExit();
    } else {
        const int sig = WaitSearchPhase(options.waitSeconds);
        std::vector<deviceinfo> devices;
        registry.GetDeviceList(devices);
        const std::vector<Row> rows = Rows(devices, mdns.get());
        if (mdns) mdns->Stop();
        registry.DeviceSearchDllExit();
        logFailure.Check();
        if (sig != 0) return 128 + sig;
        PrintList(rows, options.json, options.raw);
        status = rows.empty() ? 1 : 0;
    }
    return status;
}

}  // namespace cli
