#include "StorageTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "SearchDeviceLib/Common/DeviceAddress.h"

namespace {

// One sequence for every table, so that claims of separate tables (each
// source's own) merge in the order they were made.
uint64_t NextOrder() {
    static std::atomic<uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    CopyFieldText(field, N, text.data(), text.size(), kDeviceFieldChars);
}

void TakeIfEmpty(std::string& field, const std::string& value) {
    if (field.empty()) field = value;
}

}  // namespace

std::vector<std::string> SourceNames(unsigned sources) {
    static const struct {
        unsigned bit;
        const char* name;
    } kNames[] = {{kSourceMdns, "mdns"},
                  {kSourceWsd, "wsd"},
                  {kSourceNetbios, "netbios"},
                  {kSourceUpnp, "upnp"}};
    std::vector<std::string> out;
    for (const auto& n : kNames) {
        if ((sources & n.bit) != 0) out.emplace_back(n.name);
    }
    return out;
}

StorageTable::StorageTable(unsigned source, size_t maxAddresses)
    : source_(source), maxAddresses_(maxAddresses) {}

void StorageTable::Count(const std::string& ip, int delta) {
    size_t& n = perAddress_[ip];
    n += static_cast<size_t>(delta);  // -1 wraps to the decrement
    if (n == 0) perAddress_.erase(ip);
}

bool StorageTable::Put(const std::string& key, const StorageClaim& claim) {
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

const StorageClaim* StorageTable::Find(const std::string& key) const {
    const auto found = claims_.find(key);
    return found != claims_.end() ? &found->second.claim : nullptr;
}

std::vector<std::string> StorageTable::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(claims_.size());
    for (const auto& entry : claims_) keys.push_back(entry.first);
    return keys;
}

std::vector<HeldClaim> StorageTable::Claims() const {
    std::vector<HeldClaim> out;
    out.reserve(claims_.size());
    for (const auto& entry : claims_) out.push_back(entry.second);
    return out;
}

std::vector<StorageDevice> StorageTable::Devices() const {
    return MergeClaims(Claims());
}

bool LockedTable::Put(const std::string& key, const StorageClaim& claim) {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Put(key, claim);
}

void LockedTable::Remove(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    table_.Remove(key);
}

void LockedTable::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    table_.Clear();
}

std::vector<HeldClaim> LockedTable::Claims() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Claims();
}

size_t LockedTable::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}

std::vector<StorageDevice> MergeClaims(std::vector<HeldClaim> claims) {
    // The first claim of each address fixes the row's place and origin.
    std::map<std::string, const HeldClaim*> first;
    for (const HeldClaim& c : claims) {
        if (c.claim.enrichOnly) continue;
        auto [it, fresh] = first.emplace(c.claim.ip, &c);
        if (!fresh && c.order < it->second->order) it->second = &c;
    }
    std::map<std::string, std::pair<uint64_t, unsigned>> firstOrder;
    for (const auto& [ip, c] : first) firstOrder[ip] = {c->order, c->source};
    // Fields by the sources' preference (the lower bit first), then by age.
    std::sort(claims.begin(), claims.end(), [](const HeldClaim& a, const HeldClaim& b) {
        return a.source != b.source ? a.source < b.source : a.order < b.order;
    });
    std::map<std::string, StorageDevice> byIp;
    std::map<std::string, unsigned> pageRank;  // of the page taken: lower wins
    std::set<std::string> listed;              // addresses with a claim of their own
    for (const HeldClaim& held : claims) {
        if (!held.claim.enrichOnly) listed.insert(held.claim.ip);
    }
    for (const HeldClaim& held : claims) {
        if (listed.count(held.claim.ip) == 0) continue;
        const StorageClaim& c = held.claim;
        StorageDevice& d = byIp[c.ip];
        d.ip = c.ip;
        d.sources |= held.source;
        d.origin = firstOrder[c.ip].second;
        TakeIfEmpty(d.name, c.name);
        TakeIfEmpty(d.hostName, c.hostName);
        TakeIfEmpty(d.model, c.model);
        TakeIfEmpty(d.workgroup, c.workgroup);
        TakeIfEmpty(d.mac, c.mac);
        TakeIfEmpty(d.serial, c.serial);
        // The page by its own preference: what UPnP names, else WS-Discovery,
        // else a DNS-SD web service.
        const unsigned rank = held.source == kSourceUpnp ? 0 : held.source == kSourceWsd ? 1 : 2;
        const auto taken = pageRank.find(c.ip);
        if (!c.page.empty() && (taken == pageRank.end() || rank < taken->second)) {
            d.page = c.page;
            pageRank[c.ip] = rank;
        }
        for (const auto& [type, port] : c.services) {
            d.ports.emplace(type, port);
            if (std::find(d.services.begin(), d.services.end(), type) == d.services.end()) {
                d.services.push_back(type);
            }
        }
    }
    std::vector<StorageDevice> out;
    out.reserve(byIp.size());
    for (auto& entry : byIp) {
        std::sort(entry.second.services.begin(), entry.second.services.end());
        out.push_back(std::move(entry.second));
    }
    std::sort(out.begin(), out.end(), [&](const StorageDevice& a, const StorageDevice& b) {
        return firstOrder[a.ip] < firstOrder[b.ip];
    });
    return out;
}

std::vector<StorageDevice> NotListedByVendor(const std::vector<StorageDevice>& devices,
                                             const std::vector<deviceinfo>& vendor) {
    std::set<std::string> listed;
    for (const deviceinfo& d : vendor) listed.insert(std::string(d.ip, strnlen(d.ip, sizeof d.ip)));
    std::vector<StorageDevice> out;
    for (const StorageDevice& d : devices) {
        if (listed.count(d.ip) == 0) out.push_back(d);
    }
    return out;
}

deviceinfo ToRecord(const StorageDevice& device) {
    const std::string& host = !device.name.empty()       ? device.name
                              : !device.hostName.empty() ? device.hostName
                                                         : device.ip;
    const std::string& product = !device.model.empty()      ? device.model
                                 : !device.hostName.empty() ? device.hostName
                                                            : device.workgroup;
    deviceinfo r;
    Put(r.id, host);
    Put(r.ip, device.ip);
    Put(r.host, host);
    Put(r.product, product);
    std::string types;
    for (const std::string& t : device.services) types += (types.empty() ? "" : ",") + t;
    Put(r.extra, types);
    r.type = kDeviceTypeSearchAnswer;
    return r;
}
