#include "NetbiosState.h"

#include <utility>

#include "netcommon/DeviceAddress.h"

namespace netbios {

NetbiosState::NetbiosState(ClaimSink& claims, std::mt19937 random)
    : claims_(claims), random_(std::move(random)) {}

void NetbiosState::Age() {
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        it->second.misses = it->second.now ? 0 : it->second.misses + 1;
        it->second.now = false;
        if (it->second.misses < kMissedSearches) {
            ++it;
            continue;
        }
        claims_.Remove(it->first);
        it = hosts_.erase(it);
    }
}

std::vector<Request> NetbiosState::Search(const SearchRound& round, Clock::time_point now) {
    Age();
    // A repeated id would let the last search's stragglers count for this one.
    uint16_t id = 0;
    do {
        id = static_cast<uint16_t>(random_());
    } while (transaction_ && id == *transaction_);
    transaction_ = id;
    request_ = NodeStatusRequest(id);

    std::vector<Request> due;
    for (const LocalAddress& a : round.addresses) {
        uint32_t broadcast = 0;
        if (ParseDottedIPv4(a.broadcast, broadcast)) due.push_back({broadcast, request_});
    }
    sweep_.clear();
    for (const SearchTarget& t : round.targets) {
        for (uint32_t i = 0; i < t.count; ++i) sweep_.push_back(t.first + i);
        if (t.broadcast != 0) sweep_.push_back(t.broadcast);
    }
    next_ = 0;
    due_ = now;
    lastSent_ = now;
    const std::vector<Request> first = Wake(now);
    due.insert(due.end(), first.begin(), first.end());
    return due;
}

std::vector<Request> NetbiosState::Wake(Clock::time_point now) {
    std::vector<Request> due;
    while (next_ < sweep_.size() && due_ <= now && due.size() < kPaceBurst) {
        due.push_back({sweep_[next_++], request_});
        due_ += kPaceInterval;
    }
    // Woken late (a busy thread): the rest keeps the pace from now instead
    // of catching up in one burst.
    if (next_ < sweep_.size() && due_ <= now) due_ = now + kPaceInterval;
    if (!due.empty()) lastSent_ = now;
    return due;
}

bool NetbiosState::Settled(Clock::time_point now) const {
    const std::optional<Clock::time_point> end = WindowEnd();
    return !transaction_ || (end && now >= *end);
}

std::optional<Clock::time_point> NetbiosState::WindowEnd() const {
    if (!transaction_ || next_ < sweep_.size()) return std::nullopt;
    return lastSent_ + kAnswerWindow;
}

std::optional<Clock::time_point> NetbiosState::NextWake() const {
    if (next_ >= sweep_.size()) return std::nullopt;
    return due_;
}

void NetbiosState::Receive(const uint8_t* data, size_t len, const std::string& sender) {
    if (!transaction_) return;
    const std::optional<NodeStatus> status = ParseNodeStatus(data, len);
    if (!status || status->transaction != *transaction_) return;
    const std::optional<Host> host = FileServer(*status);
    if (!host) return;
    StorageClaim claim;
    claim.ip = sender;
    claim.name = host->name;
    claim.workgroup = host->workgroup;
    if (host->mac) claim.mac = FormatMac(*host->mac);
    if (!claims_.Put(sender, claim)) return;
    hosts_[sender] = Heard{};
}

void NetbiosState::Clear() {
    hosts_.clear();
    claims_.Clear();
}

}  // namespace netbios
