// What DNS-SD (mDNS) announces on the LAN, kept one entry per IPv4 address,
// and how those entries join the vendor search's list. Pure: no avahi, no
// locks; MdnsBrowser feeds it under its own lock, tests drive it directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/DeviceRecord.h"

// One resolved service instance, as the network announced it (untrusted
// bytes: escape before showing).
struct MdnsService {
    std::string name;      // the instance name, e.g. "Office NAS"
    std::string type;      // e.g. "_smb._tcp"
    std::string hostName;  // e.g. "office-nas.local"
    std::string ip;        // dotted IPv4
    uint16_t port = 0;
    std::string model;  // the TXT record's "model" value, "" when none
};

// One storage box: every instance announced from one address.
struct MdnsDevice {
    std::string ip;
    std::string name;                       // the first instance's name
    std::string hostName;                   // the first instance's host name
    std::string model;                      // the first non-empty model of its instances
    std::vector<std::string> services;      // its service types, sorted, each once
    std::map<std::string, uint16_t> ports;  // each service type's port (the first instance's)
};

class MdnsTable {
public:
    // Bounds, so that no flood of announcements exhausts memory: addresses
    // (rows) and instances in all.
    static constexpr size_t kMaxAddresses = 4096;
    static constexpr size_t kMaxInstances = 4 * kMaxAddresses;

    explicit MdnsTable(size_t maxAddresses = kMaxAddresses);

    // An instance (identified by `key`: interface, protocol, name, type and
    // domain) resolved to `service`, or resolved again. Returns false (and
    // keeps nothing) when the address cannot be a device, or when the
    // instance is new and a bound is reached (then counted in Refused).
    bool Resolved(const std::string& key, const MdnsService& service);
    // Instances refused because a bound was reached.
    size_t Refused() const { return refused_; }
    // The instance went away (a goodbye, or its record expired).
    void Removed(const std::string& key);
    void Clear();
    // One device per address, in the order the addresses first appeared.
    std::vector<MdnsDevice> Devices() const;

private:
    struct Instance {
        MdnsService service;
        uint64_t order;
    };
    void Count(const std::string& ip, int delta);

    std::map<std::string, Instance> instances_;
    std::map<std::string, size_t> perAddress_;  // instances of each address
    size_t maxAddresses_;
    size_t refused_ = 0;
    uint64_t next_ = 0;
};

// The devices whose address the vendor list does not hold: the vendor's data
// wins, so an address both searches found keeps the vendor's row.
std::vector<MdnsDevice> NotListedByVendor(const std::vector<MdnsDevice>& mdns,
                                          const std::vector<deviceinfo>& vendor);

// A device as a row of the vendor list's kind, for front ends that show
// both: host = the name (else the host name), ip, product = the model (else
// the host name), extra = the service types joined by ',', factory and
// version empty, type 1. Texts longer than a field are cut.
deviceinfo ToRecord(const MdnsDevice& device);
