#include "Watcher.h"

namespace cli {

namespace {
constexpr int kMissesBeforeGone = 2;
}

void Watcher::Update(const std::vector<Row>& now, const std::set<std::string>& goodbyes,
                     bool mdnsSettled) {
    std::map<std::string, const Row*> next;
    for (const Row& row : now) next.emplace(row.record.ip, &row);
    for (const auto& [ip, row] : next) {
        auto found = shown_.find(ip);
        if (found == shown_.end()) {
            shown_.emplace(ip, Shown{*row});
            sink_("appeared", *row);
        } else {
            found->second.row = *row;
            found->second.present = true;
            found->second.misses = 0;
        }
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        auto current = it++;
        Shown& s = current->second;
        if (next.count(current->first) != 0) continue;
        if (s.row.other) {
            // Its sources let it go: unless DNS-SD saw it and avahi itself
            // is gone or coming back.
            if (mdnsSettled || (s.row.device.sources & kSourceMdns) == 0) Gone(current);
        } else if (goodbyes.count(current->first) != 0) {
            Gone(current);
        } else {
            s.present = false;
        }
    }
}

void Watcher::CycleEnded() {
    for (auto it = shown_.begin(); it != shown_.end();) {
        auto current = it++;
        Shown& s = current->second;
        if (s.row.other || s.present) continue;
        if (++s.misses >= kMissesBeforeGone) Gone(current);
    }
}

void Watcher::Gone(std::map<std::string, Shown>::iterator it) {
    const Row row = it->second.row;
    shown_.erase(it);
    sink_("disappeared", row);
}

}  // namespace cli
