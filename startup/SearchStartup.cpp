/*
 * Runs one search session over the registry from GetInstance() and the optional mDNS and LAN
 * sources. Start() applies the options, starts the engine, collects its methods' failures, drops
 * capabilities, then starts the chosen sources and checks the log, returning every problem found.
 * Search() and NewSearch() ask again, OtherMakers() merges the sources' claims into devices the
 * vendor list lacks, and Stop(), also run by the destructor, stops the sources before the engine.
 * options_, engineStarted_, mdns_, lan_ and lastMdns_ carry state between these calls.
 */
#include "SearchStartup.h"

#include <cstring>
#include <set>
#include "SearchDeviceLib/Common/Capabilities.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"

#include "SearchDeviceLib/Common/SearchTargets.h"
#include "searchlib/DeviceSearchInterface.h"
#include "sources/lan/LanSources.h"
#include "sources/mdns/MdnsBrowser.h"

namespace {

CDeviceSearchInterface& Registry() {
    return *CDeviceSearchInterface::GetInstance();
}

void ApplySearchOptions(const StartOptions& options) {
    std::vector<const char*> targets;
    // The array points into options.targets, so it is valid only while options lives; it is handed
    // over within this call.
    for (const std::string& t : options.targets) targets.push_back(t.c_str());
    const search_options searchOptions{options.everyLan ? 1 : 0, targets.data(),
                                       static_cast<int>(targets.size())};
    // The front ends checked every target; a refusal leaves the defaults.
    search_dll_set_options(&searchOptions);
}

void AddMethodProblems(std::vector<StartProblem>& problems) {
    search_worker_state st{};
    // Worker indices run from 0 until GetWorkerState stops returning 1; each one not running
    // becomes a SearchMethod problem whose method is that index.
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

bool ParseSourceChoice(std::string_view text, SourceChoice& out, std::string& error) {
    SourceChoice choice{false, false, false, false, false};
    bool any = false;
    std::set<std::string> named;
    size_t start = 0;
    // Words split at commas and are trimmed of spaces and tabs: " mdns , wsd" sets mdns and wsd;
    // "mdns," fails on an empty name and "wsd,wsd" on a repeat.
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string_view word =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        const std::string w(word);
        bool* flag = w == "vendor"    ? &choice.vendor
                     : w == "mdns"    ? &choice.mdns
                     : w == "wsd"     ? &choice.wsd
                     : w == "netbios" ? &choice.netbios
                     : w == "upnp"    ? &choice.upnp
                                      : nullptr;
        if (flag == nullptr) {
            error =
                (w.empty() ? std::string("an empty source name") : "unknown source '" + w + "'") +
                " (choose from vendor, mdns, wsd, netbios, upnp)";
            return false;
        }
        if (!named.insert(w).second) {
            error = "source '" + w + "' named twice";
            return false;
        }
        *flag = any = true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // out is written only when every word was accepted.
    out = choice;
    return any;
}

SearchStartup::SearchStartup() = default;

SearchStartup::~SearchStartup() {
    Stop();
}

std::vector<StartProblem> SearchStartup::Start(const StartOptions& options) {
    options_ = options;
    std::vector<StartProblem> problems;
    Registry().SetReportStream(options.report);
    ApplySearchOptions(options);
    std::string logDir = options.logDir;
    // An empty logDir means no log: the engine gets false and nullptr; otherwise it gets the
    // directory with a trailing slash.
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
        // A failed drop does not end the start; it becomes a Privileges problem.
        StartProblem p{StartProblem::Kind::Privileges};
        p.detail = dropError;
        problems.push_back(p);
    }

    if (options.mdns) {
        mdns_ = std::make_unique<MdnsBrowser>();
        mdns_->Start();
        // Right after Start, MdnsProblem() may still see code 0 and report nothing.
        if (std::optional<StartProblem> p = MdnsProblem()) problems.push_back(*p);
    }
    if (options.wsd || options.netbios || options.upnp) {
        LanOptions lan;
        lan.wsd = options.wsd;
        lan.netbios = options.netbios;
        lan.upnp = options.upnp;
        std::string error;
        // The front ends checked every target.
        ParseSearchTargets(options.targets, lan.targets, error);
        lan_ = std::make_unique<LanSources>();
        lan_->Start(lan);
    }
    if (std::optional<StartProblem> p = LogProblem()) problems.push_back(*p);
    return problems;
}

void SearchStartup::Search() {
    if (options_.vendor) Registry().SendSearchDeviceCommand(nullptr);
    if (mdns_) mdns_->Retry();
    if (lan_) lan_->Search();
}

void SearchStartup::NewSearch() {
    // Clearing lastMdns_ keeps OtherMakers() from adding back mDNS claims of the earlier search.
    Registry().ClearDeviceList();
    if (lan_) lan_->Clear();
    lastMdns_.clear();
    Search();
}

SearchStartup::OtherMakersNow SearchStartup::OtherMakers(const std::vector<deviceinfo>& vendor) {
    std::vector<HeldClaim> claims;
    bool settled = true;
    if (mdns_) {
        MdnsBrowser::Snapshot now = mdns_->Now();
        settled = now.settled;
        // While the mDNS snapshot is not settled, claims from the last settled one whose IP is
        // missing now are added back: last {A, B} and unsettled now {B} give {B, A}.
        if (settled) {
            lastMdns_ = now.claims;
        } else {
            std::set<std::string> claimed;
            for (const HeldClaim& c : now.claims) claimed.insert(c.claim.ip);
            for (const HeldClaim& c : lastMdns_) {
                if (claimed.count(c.claim.ip) == 0) now.claims.push_back(c);
            }
        }
        claims = std::move(now.claims);
    }
    if (lan_) {
        std::vector<HeldClaim> more = lan_->Claims();
        claims.insert(claims.end(), more.begin(), more.end());
    }
    for (const auto& source : extraSources_) {
        std::vector<HeldClaim> more = source();
        claims.insert(claims.end(), more.begin(), more.end());
    }
    const std::vector<StorageDevice> all = MergeClaims(std::move(claims));
    OtherMakersNow out{NotListedByVendor(all, vendor), settled, {}};
    // Only when the vendor filter dropped devices: each vendor device's IP is mapped to the
    // sources value of the merged device at that IP.
    if (out.devices.size() != all.size()) {
        std::map<std::string, unsigned> byIp;
        for (const StorageDevice& d : all) byIp[d.ip] = d.sources;
        for (const deviceinfo& d : vendor) {
            // d.ip is a fixed array; strnlen keeps the read inside it when it has no NUL.
            const auto found = byIp.find(std::string(d.ip, strnlen(d.ip, sizeof d.ip)));
            if (found != byIp.end()) out.vendorSeenBy[found->first] = found->second;
        }
    }
    return out;
}

// Each added source is called at every OtherMakers(), after mDNS and LAN, in the order added.
void SearchStartup::AddClaimSource(std::function<std::vector<HeldClaim>()> source) {
    extraSources_.push_back(std::move(source));
}

void SearchStartup::Stop() {
    // No worker may still deliver into a registry that process exit tears down.
    if (lan_) lan_->Stop();
    if (mdns_) mdns_->Stop();
    // engineStarted_ makes a second Stop(), such as the destructor's after an explicit one, skip
    // DllExit.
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
    // Devices refused by the engine and by each running source are summed; any refusal gives one
    // problem whose code is the engine's maximum list size.
    const size_t refused = Registry().RefusedDevices() + (mdns_ != nullptr ? mdns_->Refused() : 0) +
                           (lan_ != nullptr ? lan_->Refused() : 0);
    if (refused == 0) return std::nullopt;
    StartProblem p{StartProblem::Kind::ListFull};
    p.code = static_cast<int>(Registry().MaxDevices());
    return p;
}

std::optional<StartProblem> SearchStartup::LogProblem() {
    const std::string failure = SearchDeviceShowLog::io_log_failure();
    // An empty failure text means the log has no problem.
    if (failure.empty()) return std::nullopt;
    StartProblem p{StartProblem::Kind::Log};
    p.detail = failure;
    return p;
}
