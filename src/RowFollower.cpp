/*
 * Follows the table's rows by IP address. Reset seeds the entries from the shown rows, and Update
 * merges each new list into them, marking rows that were not heard as gone or not present.
 * CycleEnded turns a vendor device's repeated absences into gone. Entries are only ever appended,
 * never removed or reordered.
 */
#include "RowFollower.h"

#include <algorithm>
#include <map>

namespace {

constexpr int kMissesBeforeGone = 2;

bool SeenByAny(const finder::Row& row, const std::set<std::string>& sources) {
    return std::any_of(row.sources.begin(), row.sources.end(),
                       [&](const std::string& key) { return sources.count(key) != 0; });
}

}  // namespace

void RowFollower::Reset(const std::vector<finder::Row>& shown, Time now) {
    entries_.clear();
    for (const finder::Row& row : shown) entries_.push_back(Entry{row, false, now});
}

void RowFollower::Update(const std::vector<finder::Row>& now, const std::set<std::string>& goodbyes,
                         const std::set<std::string>& unsettled, Time at) {
    std::map<std::string, size_t> known;
    // Index of each followed IP; emplace keeps the first index if an IP repeats.
    for (size_t i = 0; i < entries_.size(); ++i) known.emplace(entries_[i].row.ip, i);
    std::set<std::string> heard;
    for (const finder::Row& row : now) {
        heard.insert(row.ip);
        const auto it = known.find(row.ip);
        if (it == known.end()) {
            known.emplace(row.ip, entries_.size());
            entries_.push_back(Entry{row, false, at});
            continue;
        }
        Entry& e = entries_[it->second];
        // Rebuilding the entry resets gone, present and misses and stamps lastSeen, so a gone box
        // heard again is back in its old place.
        e = Entry{row, false, at};
    }
    for (Entry& e : entries_) {
        if (e.gone || heard.count(e.row.ip) != 0) continue;
        if (!e.row.vendorRow) {
            // Its sources let it go, unless one that saw it is not back yet.
            if (!SeenByAny(e.row, unsettled)) e.gone = true;
        } else if (goodbyes.count(e.row.ip) != 0) {
            e.gone = true;
        } else {
            // A vendor device that is only absent is marked not present; CycleEnded counts the
            // miss.
            e.present = false;
        }
    }
}

void RowFollower::CycleEnded() {
    for (Entry& e : entries_) {
        if (e.gone || !e.row.vendorRow || e.present) continue;
        // Misses reset only when the device is heard again: two ended cycles while absent give 1,
        // then 2, which makes it gone.
        if (++e.misses >= kMissesBeforeGone) e.gone = true;
    }
}

std::vector<finder::Row> OrderLikeBefore(std::vector<finder::Row> rows,
                                         const std::vector<std::string>& before) {
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < before.size(); ++i) place.emplace(before[i], i);
    const size_t after = before.size();  // the newcomers' place: behind all of them
    auto rank = [&](const finder::Row& r) {
        const auto it = place.find(r.ip);
        return it == place.end() ? after : it->second;
    };
    // The sort is stable, so newcomers that share one rank keep their arrival order.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const finder::Row& a, const finder::Row& b) { return rank(a) < rank(b); });
    return rows;
}
