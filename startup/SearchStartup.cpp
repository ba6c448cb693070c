#include "SearchStartup.h"

#include "SearchDeviceLib/Common/Capabilities.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "mdnslib/MdnsBrowser.h"
#include "searchlib/DeviceSearchInterface.h"

namespace {

CDeviceSearchInterface& Registry() {
    return *CDeviceSearchInterface::GetInstance();
}

void ApplySearchOptions(const StartOptions& options) {
    std::vector<const char*> targets;
    for (const std::string& t : options.targets) targets.push_back(t.c_str());
    const search_options searchOptions{options.everyLan ? 1 : 0, targets.data(),
                                       static_cast<int>(targets.size())};
    // The front ends checked every target; a refusal leaves the defaults.
    search_dll_set_options(&searchOptions);
}

void AddMethodProblems(std::vector<StartProblem>& problems) {
    search_worker_state st{};
    for (int i = 0; Registry().GetWorkerState(i, &st) == 1; ++i) {
        if (st.running) continue;
        StartProblem p{StartProblem::Kind::SearchMethod};
        p.code = st.error_code;
        p.method = i;
        p.port = st.port;
        p.localIp = st.local_ip;
        p.detail = st.error;
        problems.push_back(p);
    }
}

}  // namespace

SearchStartup::SearchStartup() = default;

SearchStartup::~SearchStartup() {
    Stop();
}

std::vector<StartProblem> SearchStartup::Start(const StartOptions& options) {
    std::vector<StartProblem> problems;
    Registry().SetReportStream(options.report);
    ApplySearchOptions(options);
    std::string logDir = options.logDir;
    if (!logDir.empty() && logDir.back() != '/') logDir += '/';
    Registry().DeviceSearchDllInit(options.forward, !logDir.empty(),
                                   logDir.empty() ? nullptr : logDir.c_str(), options.multi);
    engineStarted_ = true;
    AddMethodProblems(problems);

    // Port 67 is bound (or could not be): nothing needs a capability any
    // more. Only the engine's receive threads exist besides the caller's
    // (and a toolkit's), and every one of them takes the drop signal.
    std::string dropError;
    if (!DropAllCapabilities(dropError)) {
        StartProblem p{StartProblem::Kind::Privileges};
        p.detail = dropError;
        problems.push_back(p);
    }

    if (options.mdns) {
        mdns_ = std::make_unique<MdnsBrowser>();
        mdns_->Start();
        if (std::optional<StartProblem> p = MdnsProblem()) problems.push_back(*p);
    }
    if (std::optional<StartProblem> p = LogProblem()) problems.push_back(*p);
    return problems;
}

void SearchStartup::Stop() {
    // No worker may still deliver into a registry that process exit tears down.
    if (mdns_) mdns_->Stop();
    if (engineStarted_) Registry().DeviceSearchDllExit();
    engineStarted_ = false;
}

std::optional<StartProblem> SearchStartup::MdnsProblem() const {
    if (!mdns_ || mdns_->Available()) return std::nullopt;
    const int code = mdns_->ProblemCode();
    if (code == 0) return std::nullopt;  // still connecting
    StartProblem p{StartProblem::Kind::Mdns};
    p.code = code;
    p.detail = mdns_->ProblemDetail();
    return p;
}

std::optional<StartProblem> SearchStartup::ListFullProblem() const {
    const size_t refused = Registry().RefusedDevices() + (mdns_ != nullptr ? mdns_->Refused() : 0);
    if (refused == 0) return std::nullopt;
    StartProblem p{StartProblem::Kind::ListFull};
    p.code = static_cast<int>(Registry().MaxDevices());
    return p;
}

std::optional<StartProblem> SearchStartup::LogProblem() {
    const std::string failure = SearchDeviceShowLog::io_log_failure();
    if (failure.empty()) return std::nullopt;
    StartProblem p{StartProblem::Kind::Log};
    p.detail = failure;
    return p;
}
