/*
 * Keeps a per-MAC memory of boxes for the front ends. FillMacs sets each row's MAC from the
 * neighbour table. Memory::Seen marks the rows present, turns those with a MAC into entries via
 * Sightings, and merges them into the state file through Store::Update. AbsentRows turns
 * remembered entries whose MAC no present row has into rows of their own, and Named looks entries
 * up by MAC, address or name. A Memory built with an empty directory never touches a file; its
 * problems pile up until TakeProblems hands them out.
 */
#include "Boxes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

namespace known {

void FillMacs(std::vector<finder::Row>& rows,
              const std::map<std::string, std::string>& neighbours) {
    for (finder::Row& row : rows) {
        const auto it = neighbours.find(row.ip);
        // The table's value is normalised as well, so a malformed, all-zero or all-ones MAC leaves
        // "" just as a missing address does; the row's earlier MAC is always overwritten.
        const std::optional<std::string> mac =
            it != neighbours.end() ? NormalMac(it->second) : std::nullopt;
        row.mac = mac.value_or("");
    }
}

std::vector<Entry> Sightings(const std::vector<finder::Row>& rows, int64_t now) {
    std::vector<Entry> out;
    for (const finder::Row& row : rows) {
        const std::optional<std::string> mac = NormalMac(row.mac);
        // A row with no usable MAC or not marked present yields no entry, so its last sighting is
        // not refreshed.
        if (!mac || !row.present) continue;
        Entry e;
        e.mac = *mac;
        e.ip = row.ip;
        e.name = row.host;
        e.product = row.product;
        e.sources = row.sources;
        e.page = row.url;
        e.firstSeen = e.lastSeen = now;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<finder::Row> AbsentRows(const std::vector<Entry>& entries,
                                    const std::vector<finder::Row>& present) {
    std::set<std::string> here;
    for (const finder::Row& row : present) {
        // Rows without a valid MAC never hide a remembered box.
        if (const std::optional<std::string> mac = NormalMac(row.mac)) here.insert(*mac);
    }
    std::vector<finder::Row> out;
    // The result follows the order of `entries`, newest first when they come Normalised as Memory
    // gives them.
    for (const Entry& e : entries) {
        if (here.count(e.mac) != 0) continue;
        finder::Row row;
        row.ip = e.ip;
        row.host = e.name.empty() ? e.ip : e.name;
        row.product = e.product;
        row.sources = e.sources;
        row.source = e.sources.empty() ? "" : e.sources.front();
        row.url = e.page.empty() ? "http://" + e.ip : e.page;
        row.share = "smb://" + e.ip;
        row.mac = e.mac;
        row.present = false;
        row.lastSeen = e.lastSeen;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Entry> Named(const std::vector<Entry>& entries, const std::string& key) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<Entry> out;
    const std::optional<std::string> mac = NormalMac(key);
    for (const Entry& e : entries) {
        // A key that normalises as a MAC ("AA-BB-CC-DD-EE-FF" becomes "aa:bb:cc:dd:ee:ff") is
        // matched against MACs only; any other key must equal an address exactly.
        if (mac ? e.mac == *mac : e.ip == key) out.push_back(e);
    }
    // Names are tried only when the key is no MAC and matched no address.
    if (!out.empty() || mac) return out;
    for (const Entry& e : entries) {
        if (!e.name.empty() && lower(e.name) == lower(key)) out.push_back(e);
    }
    return out;
}

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Memory::Memory(std::string directory) : store_(directory), off_(directory.empty()) {
    if (off_) {
        problems_.push_back({"",
                             "boxes are not remembered: neither XDG_STATE_HOME nor HOME names "
                             "a directory"});
    }
}

void Memory::Seen(std::vector<finder::Row>& rows, int64_t now) {
    for (finder::Row& row : rows) {
        row.present = true;
        row.lastSeen = now;
    }
    const std::vector<Entry> seen = Sightings(rows, now);
    // The rows stay marked even when nothing is stored.
    if (off_ || seen.empty()) return;
    // Seen goes after the stored entries, so on a tie in lastSeen the new sighting wins in
    // Normalised.
    store_.Update([&](std::vector<Entry> entries) { return Merge(std::move(entries), seen); },
                  problems_);
}

std::vector<Entry> Memory::Entries() {
    if (off_) return {};
    return store_.Load(problems_);
}

bool Memory::Forget(const std::vector<std::string>& macs) {
    if (off_) return false;
    // The result is whether the rewritten file was saved, not whether any MAC matched.
    return store_.Update(
        [&](std::vector<Entry> entries) {
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const Entry& e) {
                                             return std::find(macs.begin(), macs.end(), e.mac) !=
                                                    macs.end();
                                         }),
                          entries.end());
            return entries;
        },
        problems_);
}

bool Memory::Restore(const std::vector<Entry>& entries) {
    if (off_) return false;
    // Stored entries come first and the restored ones after: the later lastSeen wins, a tie goes
    // to the restored entry, and the earlier firstSeen is kept.
    return store_.Update([&](std::vector<Entry> now) { return Merge(std::move(now), entries); },
                         problems_);
}

std::vector<std::string> Memory::TakeProblems() {
    std::vector<std::string> out;
    for (const Problem& p : problems_) out.push_back(p.message());
    problems_.clear();
    return out;
}

}  // namespace known
