#include "Details.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "HelperOutput.h"

namespace details {
namespace {

// Whatever a helper says within its own bound reaches the reader whole.
static_assert(Limits{}.maxOutputBytes >= kMaxHelperOutputBytes,
              "the runner's output cap would cut what the helper keeps within its bound");

// The service type a box announces its shares under.
constexpr const char* kFileSharing = "_smb._tcp";

// The directory of the running program, with its final '/'.
std::string ProgramDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return "";
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

bool ServesFiles(const finder::Row& row) {
    return row.vendorRow || row.kind == "file server" ||
           std::any_of(row.services.begin(), row.services.end(),
                       [](const finder::Service& s) { return s.type == kFileSharing; });
}

Asked FillOffers(std::vector<finder::Row>& rows, const RunOptions& options) {
    std::vector<std::string> addresses;
    std::set<std::string> seen;
    for (const finder::Row& row : rows) {
        if (ServesFiles(row) && seen.insert(row.ip).second) addresses.push_back(row.ip);
    }
    const std::map<std::string, HelperRun> runs = RunHelpers(addresses, options);
    for (finder::Row& row : rows) {
        const auto it = runs.find(row.ip);
        if (it != runs.end() && ServesFiles(row)) row.offer = ParseHelperOutput(it->second.output);
    }
    return {addresses.size(), addresses.size() - runs.size()};
}

RunOptions DefaultOptions(std::chrono::milliseconds total) {
    RunOptions options;
    options.helper = ProgramDirectory() + "nasfinder-shares";
    options.total = total;
    options.limits.perBox = std::min(options.limits.perBox, total);
#ifdef NASFINDER_DETAILS_NO_MEMORY_LIMIT
    // A sanitizer's shadow memory takes terabytes of address space.
    options.limits.memoryBytes = 0;
#endif
    return options;
}

}  // namespace details
