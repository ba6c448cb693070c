/*
 * Tracks boxes across successive row lists and emits Appeared, Changed and Gone events. Entries
 * stay in first-appearance order, and Update looks them up by address through a map rebuilt on
 * each call. Other makers' boxes leave in Update; vendor devices leave there on a goodbye, or in
 * CycleEnded after two missed cycles. Leave only marks an entry gone; ForgetGone removes gone
 * entries afterwards unless they are kept, so indices stay valid during the loops.
 */
#include "Presence.h"

#include <algorithm>
#include <map>

namespace finder {
namespace {

constexpr int kMissesBeforeGone = 2;

bool SeenByAny(const Row& row, const std::set<std::string>& sources) {
    return std::any_of(row.sources.begin(), row.sources.end(),
                       [&](const std::string& key) { return sources.count(key) != 0; });
}

}  // namespace

const char* EventName(PresenceEvent::Kind kind) {
    switch (kind) {
        case PresenceEvent::Kind::Appeared:
            return "appeared";
        case PresenceEvent::Kind::Changed:
            return "changed";
        case PresenceEvent::Kind::Gone:
            // Gone falls through to after the switch, which also covers a value outside the enum.
            break;
    }
    return "disappeared";
}

bool ShownDifferently(const Row& a, const Row& b) {
    // Copies `a`, overwrites the fields that are not news with b's, then compares everything else.
    Row x = a;
    x.lastSeen = b.lastSeen;
    x.pending = b.pending;
    x.type = b.type;
    return x != b;
}

void Presence::Reset(const std::vector<Row>& shown, Time now) {
    entries_.clear();
    for (const Row& row : shown) entries_.push_back(Entry{row, false, now});
}

std::vector<PresenceEvent> Presence::Update(const std::vector<Row>& now,
                                            const std::set<std::string>& goodbyes,
                                            const std::set<std::string>& unsettled, Time at) {
    std::vector<PresenceEvent> events;
    std::map<std::string, size_t> known;
    // emplace keeps the first index if two entries share an address.
    for (size_t i = 0; i < entries_.size(); ++i) known.emplace(entries_[i].row.ip, i);
    std::set<std::string> heard;
    for (const Row& row : now) {
        const auto it = known.find(row.ip);
        const bool shown = it != known.end() && !entries_[it->second].gone;
        // A pending row not yet shown is skipped and not marked heard, so a gone entry stays gone
        // and a new box waits.
        if (!Showable(row, shown)) continue;
        heard.insert(row.ip);
        if (it == known.end()) {
            // A new address joins the map, so a repeat of it later in the same list updates this
            // entry rather than appending another.
            known.emplace(row.ip, entries_.size());
            entries_.push_back(Entry{row, false, at});
            events.push_back({PresenceEvent::Kind::Appeared, row});
            continue;
        }
        Entry& e = entries_[it->second];
        if (shown && row.pending) {
            // Fetched again: it shows what it showed until the fetch is done.
            e.present = true;
            e.misses = 0;
            e.lastSeen = at;
            continue;
        }
        const bool back = e.gone;
        const bool changed = !back && ShownDifferently(e.row, row);
        // A fresh Entry also clears `gone`, resets `misses` and sets `present` back to true.
        e = Entry{row, false, at};
        if (back) events.push_back({PresenceEvent::Kind::Appeared, row});
        if (changed) events.push_back({PresenceEvent::Kind::Changed, row});
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.gone || heard.count(e.row.ip) != 0) continue;
        if (!e.row.vendorRow) {
            // Its sources let it go, unless one that saw it is not back yet.
            if (!SeenByAny(e.row, unsettled)) Leave(i, events);
        } else if (goodbyes.count(e.row.ip) != 0) {
            Leave(i, events);
        } else {
            // Left to CycleEnded: present stays false until the device is heard again.
            e.present = false;
        }
    }
    ForgetGone();
    return events;
}

std::vector<PresenceEvent> Presence::CycleEnded() {
    std::vector<PresenceEvent> events;
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.gone || !e.row.vendorRow || e.present) continue;
        // Example: missing in one Update gives present false; the first cycle end makes misses 1,
        // the second makes it 2 and the device is gone.
        if (++e.misses >= kMissesBeforeGone) Leave(i, events);
    }
    ForgetGone();
    return events;
}

void Presence::Leave(size_t at, std::vector<PresenceEvent>& events) {
    entries_[at].gone = true;
    events.push_back({PresenceEvent::Kind::Gone, entries_[at].row});
}

void Presence::ForgetGone() {
    // Erasure shifts indices, so it runs only after each loop has finished.
    if (keepGone_) return;
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.gone; }),
        entries_.end());
}

}  // namespace finder
