/*
 * Holds the resolved DNS-SD instances by avahi instance key, with a count of instances per
 * address, so that distinct addresses stay within maxAddresses_ and instances within
 * kMaxInstances; results over either bound are counted in refused_. Devices folds the instances
 * into one MdnsDevice per address in the order they first appeared, and NotListedByVendor and
 * ToRecord compare and convert them against vendor deviceinfo records. Nothing here locks; the
 * caller guards every call.
 */
#include "MdnsTable.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "SearchDeviceLib/Common/DeviceAddress.h"

MdnsTable::MdnsTable(size_t maxAddresses) : maxAddresses_(maxAddresses) {}

void MdnsTable::Count(const std::string& ip, int delta) {
    size_t& n = perAddress_[ip];
    // A delta of -1 becomes SIZE_MAX, and the unsigned addition wraps to n - 1. Erasing at zero
    // keeps perAddress_.size() equal to the number of addresses in use, so callers decrement only
    // addresses of stored instances.
    n += static_cast<size_t>(delta);  // -1 wraps to the decrement
    if (n == 0) perAddress_.erase(ip);
}

bool MdnsTable::Resolved(const std::string& key, const MdnsService& service) {
    if (!IsPossibleDeviceAddress(service.ip)) {
        // An address that cannot be a device drops any earlier result held under the same key.
        Removed(key);
        return false;
    }
    const auto found = instances_.find(key);
    const bool newAddress = perAddress_.count(service.ip) == 0;
    if (found == instances_.end()) {
        // With maxAddresses_ 2 and A, B held, a new instance at C is refused, while one at A is
        // accepted because no new address is needed.
        if (instances_.size() >= kMaxInstances ||
            (newAddress && perAddress_.size() >= maxAddresses_)) {
            ++refused_;
            return false;
        }
        // next_ fixes the order of first appearance; an update keeps it.
        instances_.emplace(key, Instance{service, next_++});
    } else {
        if (newAddress && perAddress_.size() >= maxAddresses_) {
            ++refused_;
            return false;  // it keeps its old address
        }
        // The old address is released before the new one is counted, so a result at the same
        // address leaves its count unchanged.
        Count(found->second.service.ip, -1);
        found->second.service = service;
    }
    Count(service.ip, +1);
    return true;
}

void MdnsTable::Removed(const std::string& key) {
    const auto found = instances_.find(key);
    if (found == instances_.end()) return;
    Count(found->second.service.ip, -1);
    instances_.erase(found);
}

void MdnsTable::Clear() {
    instances_.clear();
    perAddress_.clear();
}

std::vector<MdnsDevice> MdnsTable::Devices() const {
    // Instances are sorted by arrival, so each device takes its name and host name from its
    // earliest instance, and its model from the first instance that has one.
    std::vector<const Instance*> ordered;
    for (const auto& entry : instances_) ordered.push_back(&entry.second);
    std::sort(ordered.begin(), ordered.end(),
              [](const Instance* a, const Instance* b) { return a->order < b->order; });
    std::vector<MdnsDevice> out;
    for (const Instance* instance : ordered) {
        const MdnsService& s = instance->service;
        auto device =
            std::find_if(out.begin(), out.end(), [&](const MdnsDevice& d) { return d.ip == s.ip; });
        if (device == out.end()) {
            out.push_back(MdnsDevice{s.ip, s.name, s.hostName, s.model, {}, {}});
            device = out.end() - 1;
        }
        if (device->model.empty()) device->model = s.model;
        device->ports.emplace(s.type, s.port);
        if (std::find(device->services.begin(), device->services.end(), s.type) ==
            device->services.end()) {
            device->services.push_back(s.type);
        }
    }
    for (MdnsDevice& d : out) std::sort(d.services.begin(), d.services.end());
    return out;
}

std::vector<MdnsDevice> NotListedByVendor(const std::vector<MdnsDevice>& mdns,
                                          const std::vector<deviceinfo>& vendor) {
    std::set<std::string> listed;
    // strnlen bounds the fixed ip field, which may fill its whole size without a terminator.
    for (const deviceinfo& d : vendor) listed.insert(std::string(d.ip, strnlen(d.ip, sizeof d.ip)));
    std::vector<MdnsDevice> out;
    for (const MdnsDevice& d : mdns) {
        if (listed.count(d.ip) == 0) out.push_back(d);
    }
    return out;
}

namespace {

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    CopyFieldText(field, N, text.data(), text.size(), kDeviceFieldChars);
}

}  // namespace

deviceinfo ToRecord(const MdnsDevice& device) {
    deviceinfo r;
    // The announced name, else the host name, serves as both id and host; the product is the
    // model, else the host name.
    Put(r.id, device.name.empty() ? device.hostName : device.name);
    Put(r.ip, device.ip);
    Put(r.host, device.name.empty() ? device.hostName : device.name);
    Put(r.product, device.model.empty() ? device.hostName : device.model);
    std::string types;
    // extra holds the sorted service types joined by commas, e.g. "_afpovertcp._tcp,_smb._tcp".
    for (const std::string& t : device.services) types += (types.empty() ? "" : ",") + t;
    Put(r.extra, types);
    r.type = kDeviceTypeSearchAnswer;
    return r;
}
