#include "VendorSource.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "netcommon/PortHolder.h"
#include "netcommon/ProcessLog.h"
#include "searchlib/DeviceSearchInterface.h"

namespace vendor {
namespace {

using Clock = std::chrono::steady_clock;

// How long answers to a search are awaited: the MX of the engine's M-SEARCH
// (SsdpMessage.cpp), the most a device waits before it answers; the
// broadcast request's answers come at once.
constexpr std::chrono::seconds kAnswerWindow{3};

// The engine's workers: 0 the broadcast search, 1 the SSDP search on the
// vendors' group port, then one per local address on ports of their own.
constexpr int kSsdpWorker = 1;
constexpr int kFirstPerAddressWorker = 2;
// The SSDP worker's port: the vendors' group's. Searching from one address
// only (no per-address workers), the worker moves to a higher port when
// another program holds it.
constexpr int kSsdpPort = 1900;

// Versions remembered at most; past it the memory starts afresh (a flood of
// made-up devices must not grow it without bound).
constexpr size_t kMaxVersions = 8192;

CDeviceSearchInterface& Registry() {
    return *CDeviceSearchInterface::GetInstance();
}

std::string Field(const char (&field)[32]) {
    return std::string(field, strnlen(field, sizeof field));
}

StorageClaim ToClaim(const deviceinfo& d) {
    StorageClaim c;
    c.ip = Field(d.ip);
    VendorRecord v;
    v.id = Field(d.id);
    v.host = Field(d.host);
    v.product = Field(d.product);
    v.extra = Field(d.extra);
    v.version = Field(d.version);
    v.vendor = Field(d.factory);
    v.type = d.type;
    c.vendor = std::move(v);
    return c;
}

class VendorSource;
// The engine's forwarded callback is a plain function: it reaches the one
// running source through this pointer (set before the engine starts, cleared
// after it stopped).
std::atomic<VendorSource*> g_running{nullptr};

class VendorSource : public Source {
public:
    // The engine's log becomes the process's (netcommon/ProcessLog.h) before
    // the engine starts: the other sources' lines go to it too.
    explicit VendorSource(SourceHost& host) : host_(host) {
        processlog::Install({&SearchDeviceShowLog::io_vprintf,
                             &SearchDeviceShowLog::io_log_set_console,
                             &SearchDeviceShowLog::io_log_set_console_enabled,
                             &SearchDeviceShowLog::io_log_failure});
    }
    ~VendorSource() override { Stop(); }

    void Start() override {
        Registry().SetReportStream(host_.vendor.report ? stderr : nullptr);
        std::vector<const char*> targets;
        for (const std::string& t : host_.targets) targets.push_back(t.c_str());
        const search_options options{host_.vendor.everyLan ? 1 : 0, targets.data(),
                                     static_cast<int>(targets.size())};
        // The finder checked every target; a refusal leaves the defaults.
        search_dll_set_options(&options);
        std::string logDir = host_.vendor.logDir;
        if (!logDir.empty() && logDir.back() != '/') logDir += '/';
        g_running = this;
        Registry().DeviceSearchDllInit(&Forwarded, !logDir.empty(),
                                       logDir.empty() ? nullptr : logDir.c_str(),
                                       host_.vendor.multi);
        FindSsdpPortHolder();
        started_ = true;
    }

    void Search(const SearchRound&) override {
        // The window runs from the command; the workers send at once.
        windowEnd_ = host_.now() + kAnswerWindow;
        Registry().SendSearchDeviceCommand(nullptr);
    }

    void Clear() override {
        Registry().ClearDeviceList();
        {
            std::lock_guard<std::mutex> guard(versionsLock_);
            versions_.clear();
        }
        Changed();
    }

    void Stop() override {
        if (!started_) return;
        started_ = false;
        // No worker may still deliver into a registry that process exit
        // tears down.
        Registry().DeviceSearchDllExit();
        g_running = nullptr;
    }

    void Age() override {
        Registry().RefreshDeviceList();
        Changed();
    }

    SourceState State() const override {
        SourceState state;
        search_worker_state st{};
        bool anyRunning = false, perAddressRunning = false;
        for (int i = 0; Registry().GetWorkerState(i, &st) == 1; ++i) {
            if (i >= kFirstPerAddressWorker) state.answerPorts.push_back(st.port);
            anyRunning = anyRunning || st.running;
            perAddressRunning = perAddressRunning || (i >= kFirstPerAddressWorker && st.running);
            if (st.running) continue;
            SourceProblem p;
            p.code = st.error_code;
            p.detail = st.error;
            p.method = i;
            p.port = st.port;
            p.localIp = st.local_ip;
            state.problems.push_back(p);
        }
        state.searching = anyRunning;
        // The SSDP port held alone by another program. Searching from every
        // address, the SSDP worker is off, but the per-address workers send
        // the same search and get its answers; from one address, the worker
        // moved to a higher port and searches from there. Either way only the
        // announcements to the group's port go unheard.
        const bool moved =
            Registry().GetWorkerState(kSsdpWorker, &st) == 1 && st.running && st.port != kSsdpPort;
        if (moved) {
            SourceProblem p;
            p.code = EADDRINUSE;
            p.method = kSsdpWorker;
            p.port = kSsdpPort;
            state.problems.push_back(p);
        }
        for (SourceProblem& p : state.problems) {
            if (p.method != kSsdpWorker || p.code != EADDRINUSE || !(moved || perAddressRunning))
                continue;
            p.stillSearching = true;
            p.holder = ssdpHolder_.name;
            p.holderPid = ssdpHolder_.pid;
        }
        state.searchSettled = host_.now() >= windowEnd_.load();
        state.refused = Registry().RefusedDevices();
        state.capacity = Registry().MaxDevices();
        return state;
    }

    void Collect(std::vector<HeldClaim>& out) const override {
        std::vector<deviceinfo> list;
        Registry().GetDeviceList(list);
        uint64_t order = 0;
        std::lock_guard<std::mutex> guard(versionsLock_);
        for (const deviceinfo& d : list) {
            StorageClaim claim = ToClaim(d);
            if (claim.vendor->version.empty()) {
                const auto known = versions_.find({claim.ip, claim.vendor->id});
                if (known != versions_.end()) claim.vendor->version = known->second;
            }
            out.push_back({host_.bit, order++, std::move(claim)});
        }
    }

private:
    static int Forwarded(void* record, int port) {
        VendorSource* self = g_running.load();
        if (self == nullptr) return 0;
        const auto& d = *static_cast<const deviceinfo*>(record);
        if (d.type == kDeviceTypeGoodbye && self->host_.vendor.goodbye)
            self->host_.vendor.goodbye(Field(d.ip));
        self->RememberVersion(d);
        if (self->host_.vendor.keepRaw && self->host_.vendor.raw)
            self->host_.vendor.raw(ToClaim(d), port);
        self->Changed();
        return 0;
    }

    void Changed() const {
        if (host_.changed) host_.changed();
    }

    // Which process holds the SSDP worker's port, looked up once when the
    // worker could not bind it (a walk of /proc is too dear for State, which
    // is polled).
    void FindSsdpPortHolder() {
        ssdpHolder_ = {};
        search_worker_state st{};
        if (Registry().GetWorkerState(kSsdpWorker, &st) != 1) return;
        const bool taken = st.running ? st.port != kSsdpPort : st.error_code == EADDRINUSE;
        if (taken) ssdpHolder_ = UdpPortHolder(kSsdpPort).value_or(PortHolder{});
    }

    // The registry keeps a device's last record whole, and the broadcast
    // answer carries no version: one that follows the SSDP answer would blank
    // the version the device said. On a receive thread, under the engine's
    // delivery lock.
    void RememberVersion(const deviceinfo& d) {
        const std::pair<std::string, std::string> key{Field(d.ip), Field(d.id)};
        std::lock_guard<std::mutex> guard(versionsLock_);
        if (d.type == kDeviceTypeGoodbye) {
            versions_.erase(key);
            return;
        }
        const std::string version = Field(d.version);
        if (version.empty()) return;
        if (versions_.size() >= kMaxVersions && versions_.count(key) == 0) versions_.clear();
        versions_[key] = version;
    }

    SourceHost& host_;
    bool started_ = false;
    PortHolder ssdpHolder_;  // written by Start only, before the search begins
    mutable std::mutex versionsLock_;
    // (ip, id) -> the last version the device said; guarded by versionsLock_.
    std::map<std::pair<std::string, std::string>, std::string> versions_;
    // When the last search's answer window ends (the epoch before a search).
    std::atomic<Clock::time_point> windowEnd_{Clock::time_point()};
};

}  // namespace

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<VendorSource>(host);
}

}  // namespace vendor
