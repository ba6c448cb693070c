/*
 * Turns each snapshot into "appeared" and "disappeared" events, keeping the shown rows by address
 * in shown_. Update records rows Showable lets through, reports new addresses and refreshes known
 * ones; a missing row is dropped at once or, for a vendor row without a goodbye, only marked
 * absent. CycleEnded counts misses for absent vendor rows.
 */
#include "Watcher.h"

namespace cli {

namespace {
constexpr int kMissesBeforeGone = 2;
}

namespace {

bool SeenByAny(const Row& row, const std::set<std::string>& sources) {
    for (const std::string& key : row.sources) {
        if (sources.count(key) != 0) return true;
    }
    return false;
}

}  // namespace

void Watcher::Update(const std::vector<Row>& now, const std::set<std::string>& goodbyes,
                     const std::set<std::string>& unsettled) {
    std::map<std::string, const Row*> next;
    for (const Row& row : now) {
        // Showable is told whether the address is already shown.
        if (finder::Showable(row, shown_.count(row.ip) != 0)) next.emplace(row.ip, &row);
    }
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
        // Advancing before Gone erases `current` keeps `it` valid.
        auto current = it++;
        Shown& s = current->second;
        if (next.count(current->first) != 0) continue;
        if (!s.row.vendorRow) {
            // Its sources let it go: unless one that saw it has not yet
            // reported all it knows (its daemon gone or coming back).
            if (!SeenByAny(s.row, unsettled)) Gone(current);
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
        if (!s.row.vendorRow || s.present) continue;
        // Missing at two cycle ends in a row gives misses 1, then 2: gone; an Update that sees it
        // resets misses to 0.
        if (++s.misses >= kMissesBeforeGone) Gone(current);
    }
}

void Watcher::Gone(std::map<std::string, Shown>::iterator it) {
    // Copied first: erasing destroys the stored row the sink would read.
    const Row row = it->second.row;
    shown_.erase(it);
    sink_("disappeared", row);
}

}  // namespace cli
