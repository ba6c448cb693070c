/*
 * Keeps one source's claims by key with a count of claims per address, so Put can enforce both
 * bounds: claims in all and distinct addresses. perAddress_ always matches the claims held and has
 * no zero entries. LockedTable runs each call under its mutex and calls the change callback after
 * unlocking, only when something changed (Clear always).
 */
#include "StorageTable.h"

#include <atomic>

#include "netcommon/DeviceAddress.h"

namespace {

// One sequence for every table, so that claims of separate tables (each
// source's own) merge in the order they were made.
uint64_t NextOrder() {
    static std::atomic<uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

StorageTable::StorageTable(unsigned source, size_t maxAddresses)
    : source_(source), maxAddresses_(maxAddresses) {}

void StorageTable::Count(const std::string& ip, int delta) {
    size_t& n = perAddress_[ip];
    n += static_cast<size_t>(delta);  // -1 wraps to the decrement
    // Erasing at zero keeps perAddress_.size() equal to the number of distinct addresses the
    // address bound checks.
    if (n == 0) perAddress_.erase(ip);
}

bool StorageTable::Put(const std::string& key, const StorageClaim& claim) {
    // An impossible address also drops whatever the key held, so no stale claim stays under it.
    if (!IsPossibleDeviceAddress(claim.ip)) {
        Remove(key);
        return false;
    }
    const auto found = claims_.find(key);
    const bool newAddress = perAddress_.count(claim.ip) == 0;
    if (found == claims_.end()) {
        if (claims_.size() >= kMaxClaims || (newAddress && perAddress_.size() >= maxAddresses_)) {
            ++refused_;
            return false;
        }
        claims_.emplace(key, HeldClaim{source_, NextOrder(), claim});
    } else {
        if (newAddress && perAddress_.size() >= maxAddresses_) {
            ++refused_;
            return false;  // it keeps its old address
        }
        // On the same address the count drops, maybe erasing its entry, and Count(+1) restores it;
        // the order stays from the first Put.
        Count(found->second.claim.ip, -1);
        found->second.claim = claim;
    }
    Count(claim.ip, +1);
    return true;
}

void StorageTable::Remove(const std::string& key) {
    const auto found = claims_.find(key);
    if (found == claims_.end()) return;
    Count(found->second.claim.ip, -1);
    claims_.erase(found);
}

void StorageTable::Clear() {
    claims_.clear();
    perAddress_.clear();
}

std::vector<HeldClaim> StorageTable::Claims() const {
    std::vector<HeldClaim> out;
    AppendClaims(out);
    return out;
}

void StorageTable::AppendClaims(std::vector<HeldClaim>& out) const {
    out.reserve(out.size() + claims_.size());
    for (const auto& entry : claims_) out.push_back(entry.second);
}

bool LockedTable::Put(const std::string& key, const StorageClaim& claim) {
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        kept = table_.Put(key, claim);
    }
    // Outside the lock, so the callback may read the table without deadlocking.
    if (kept && changed_) changed_();
    return kept;
}

void LockedTable::Remove(const std::string& key) {
    bool had = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a key that was present counts as a change.
        had = table_.Has(key);
        table_.Remove(key);
    }
    if (had && changed_) changed_();
}

void LockedTable::Clear() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        table_.Clear();
    }
    if (changed_) changed_();
}

std::vector<HeldClaim> LockedTable::Claims() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Claims();
}

void LockedTable::AppendClaims(std::vector<HeldClaim>& out) const {
    std::lock_guard<std::mutex> guard(lock_);
    table_.AppendClaims(out);
}

size_t LockedTable::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Size();
}

size_t LockedTable::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}
