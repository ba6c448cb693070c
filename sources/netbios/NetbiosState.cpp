/*
 * Holds the NetBIOS search's logic without sockets or timers. Each Search ages the known hosts,
 * draws fresh transaction ids and returns the broadcasts plus the sweep's first batch, and Wake
 * returns the later batches. Receive filters answers by scope, transaction id and FileServer, then
 * writes accepted hosts to the ClaimSink. It returns check requests when an answer conflicts with
 * a listed host or when a new host cannot be admitted. NextWake, WindowEnd and Settled tell the
 * timers when to call next and when the round is done.
 */
#include "NetbiosState.h"

#include <algorithm>
#include <utility>

#include "netcommon/DeviceAddress.h"

namespace netbios {

NetbiosState::NetbiosState(ClaimSink& claims, std::mt19937 random)
    : claims_(claims), random_(std::move(random)) {}

void NetbiosState::Age() {
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        // A host heard since the last search starts over at 0 misses, and one not heard gains one.
        // After kMissedSearches misses in a row it leaves both the sink and the table.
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
    // The checks' own id: whoever saw the broadcast's cannot answer them.
    do {
        checkId_ = static_cast<uint16_t>(random_());
    } while (checkId_ == id);
    check_ = NodeStatusRequest(checkId_);
    // Each search gets a fresh check budget and may check an address again.
    checked_.clear();
    scope_.Follow(round);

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
    // Setting due_ to now makes the Wake below send at once. The new sweep replaces any sweep
    // still running.
    due_ = now;
    lastSent_ = now;
    const std::vector<Request> first = Wake(now);
    due.insert(due.end(), first.begin(), first.end());
    return due;
}

std::vector<Request> NetbiosState::Wake(Clock::time_point now) {
    std::vector<Request> due;
    // Each request pushes due_ one kPaceInterval later, so a call on time sends one. Woken three
    // intervals late it sends four, unless kPaceBurst is lower.
    while (next_ < sweep_.size() && due_ <= now && due.size() < kPaceBurst) {
        due.push_back({sweep_[next_++], request_});
        due_ += kPaceInterval;
    }
    // Woken late (a busy thread): the rest keeps the pace from now instead
    // of catching up in one burst.
    if (next_ < sweep_.size() && due_ <= now) due_ = now + kPaceInterval;
    // WindowEnd counts the answer window from lastSent_, which moves only when something went out.
    if (!due.empty()) lastSent_ = now;
    return due;
}

bool NetbiosState::Settled(Clock::time_point now) const {
    const std::optional<Clock::time_point> end = WindowEnd();
    // Before any search there is nothing to wait for. After one, the state is settled only once
    // the window after the last send has passed.
    return !transaction_ || (end && now >= *end);
}

std::optional<Clock::time_point> NetbiosState::WindowEnd() const {
    // While the sweep still has addresses there is no end, because the wake-ups themselves
    // republish.
    if (!transaction_ || next_ < sweep_.size()) return std::nullopt;
    return lastSent_ + kAnswerWindow;
}

std::optional<Clock::time_point> NetbiosState::NextWake() const {
    if (next_ >= sweep_.size()) return std::nullopt;
    return due_;
}

namespace {

// The ip is not compared, because hosts are keyed by the sender.
bool SameClaim(const StorageClaim& a, const StorageClaim& b) {
    return a.name == b.name && a.workgroup == b.workgroup && a.mac == b.mac;
}

}  // namespace

std::vector<Request> NetbiosState::Receive(const uint8_t* data, size_t len,
                                           const std::string& sender) {
    std::vector<Request> checks;
    // An answer before the first search has no transaction to match.
    if (!transaction_) return checks;
    if (!scope_.Allows(sender)) {
        ++offLink_;
        return checks;
    }
    const std::optional<NodeStatus> status = ParseNodeStatus(data, len);
    if (!status) return checks;
    // A check answer counts only from an address that this search actually checked.
    const bool checkAnswer = status->transaction == checkId_ && checked_.count(sender) != 0;
    // Anything else must carry the current search's id, so stragglers from an earlier search are
    // dropped.
    if (!checkAnswer && status->transaction != *transaction_) return checks;
    const std::optional<Host> host = FileServer(*status);
    if (!host) return checks;
    StorageClaim claim;
    claim.ip = sender;
    claim.name = host->name;
    claim.workgroup = host->workgroup;
    if (host->mac) claim.mac = FormatMac(*host->mac);

    const auto found = hosts_.find(sender);
    if (found != hosts_.end()) {
        Heard& heard = found->second;
        if (!checkAnswer && !SameClaim(heard.claim, claim)) {
            // Another answer from a listed address (a forged one, or the
            // host itself after a forged one): its own answer to a check
            // decides.
            Check(sender, checks);
            return checks;
        }
        // The sink may refuse the update, and then the table keeps the claim the sink still holds.
        if (!SameClaim(heard.claim, claim) && claims_.Put(sender, claim)) heard.claim = claim;
        heard.now = true;
        // Once proven, a host stays proven.
        heard.proven = heard.proven || checkAnswer;
        return checks;
    }
    // The sender is also proven when scope_.Asked accepts it. Only proven senders may displace an
    // unproven host in Admit.
    const bool proven = checkAnswer || scope_.Asked(sender);
    // An unproven host that could not be admitted is checked. Its answer to the check is proven
    // and may then take an unproven host's place.
    if (!Admit(sender, claim, proven) && !proven && IsPossibleDeviceAddress(sender)) {
        Check(sender, checks);
    }
    return checks;
}

bool NetbiosState::Admit(const std::string& sender, const StorageClaim& claim, bool proven) {
    if (!claims_.Put(sender, claim)) {
        // Not a device's address: refused whatever the table holds.
        if (!IsPossibleDeviceAddress(sender)) return false;
        const auto unproven = std::find_if(hosts_.begin(), hosts_.end(),
                                           [](const auto& h) { return !h.second.proven; });
        // An unproven sender never gets in by eviction, and with no unproven host there is nothing
        // to evict. Both cases count as refused.
        if (!proven || unproven == hosts_.end()) {
            ++refused_;
            return false;
        }
        // The first unproven host in the table's iteration order gives way to the proven sender.
        claims_.Remove(unproven->first);
        hosts_.erase(unproven);
        // If Put still fails, the sender is counted as refused and the evicted host stays gone.
        if (!claims_.Put(sender, claim)) {
            ++refused_;
            return false;
        }
    }
    Heard heard;
    heard.proven = proven;
    heard.claim = claim;
    hosts_[sender] = heard;
    return true;
}

void NetbiosState::Check(const std::string& sender, std::vector<Request>& out) {
    uint32_t address = 0;
    // At most kMaxChecks per search, and only to an address that parses as IPv4.
    if (checked_.size() >= kMaxChecks || !ParseDottedIPv4(sender, address)) return;
    // An address already checked in this search is not checked again.
    if (!checked_.insert(sender).second) return;
    out.push_back({address, check_});
}

void NetbiosState::Clear() {
    // Transaction ids and any running sweep are kept, so answers to the current search still
    // arrive and refill the table.
    hosts_.clear();
    claims_.Clear();
}

}  // namespace netbios
