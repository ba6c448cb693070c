#include "VendorSource.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "searchlib/DeviceSearchInterface.h"

namespace vendor {
namespace {

using Clock = std::chrono::steady_clock;

// How long answers to a search are awaited: the MX of the engine's M-SEARCH
// (SsdpMessage.cpp), the most a device waits before it answers; the
// broadcast request's answers come at once.
constexpr std::chrono::seconds kAnswerWindow{3};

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
    explicit VendorSource(SourceHost& host) : host_(host) {}
    ~VendorSource() override { Stop(); }

    void Start() override {
        Registry().SetReportStream(host_.report ? stderr : nullptr);
        std::vector<const char*> targets;
        for (const std::string& t : host_.targets) targets.push_back(t.c_str());
        const search_options options{host_.everyLan ? 1 : 0, targets.data(),
                                     static_cast<int>(targets.size())};
        // The finder checked every target; a refusal leaves the defaults.
        search_dll_set_options(&options);
        std::string logDir = host_.logDir;
        if (!logDir.empty() && logDir.back() != '/') logDir += '/';
        g_running = this;
        Registry().DeviceSearchDllInit(&Forwarded, !logDir.empty(),
                                       logDir.empty() ? nullptr : logDir.c_str(), host_.multi);
        started_ = true;
    }

    void Search(const SearchRound&) override {
        // The window runs from the command; the workers send at once.
        windowEnd_ = Clock::now() + kAnswerWindow;
        Registry().SendSearchDeviceCommand(nullptr);
    }

    void Clear() override {
        Registry().ClearDeviceList();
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
        for (int i = 0; Registry().GetWorkerState(i, &st) == 1; ++i) {
            if (i >= 2) state.answerPorts.push_back(st.port);  // the per-address workers
            if (st.running) continue;
            SourceProblem p;
            p.code = st.error_code;
            p.detail = st.error;
            p.method = i;
            p.port = st.port;
            p.localIp = st.local_ip;
            state.problems.push_back(p);
        }
        state.searchSettled = Clock::now() >= windowEnd_.load();
        state.refused = Registry().RefusedDevices();
        state.capacity = Registry().MaxDevices();
        return state;
    }

    void Collect(std::vector<HeldClaim>& out) const override {
        std::vector<deviceinfo> list;
        Registry().GetDeviceList(list);
        uint64_t order = 0;
        for (const deviceinfo& d : list) out.push_back({host_.bit, order++, ToClaim(d)});
    }

private:
    static int Forwarded(void* record, int port) {
        VendorSource* self = g_running.load();
        if (self == nullptr) return 0;
        const auto& d = *static_cast<const deviceinfo*>(record);
        if (d.type == kDeviceTypeGoodbye && self->host_.goodbye) self->host_.goodbye(Field(d.ip));
        if (self->host_.keepRaw && self->host_.raw) self->host_.raw(ToClaim(d), port);
        self->Changed();
        return 0;
    }

    void Changed() const {
        if (host_.changed) host_.changed();
    }

    SourceHost& host_;
    bool started_ = false;
    // When the last search's answer window ends (the epoch before a search).
    std::atomic<Clock::time_point> windowEnd_{Clock::time_point()};
};

}  // namespace

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<VendorSource>(host);
}

}  // namespace vendor
