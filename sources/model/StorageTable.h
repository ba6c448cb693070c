// The shared model of other makers' storage: what DNS-SD, WS-Discovery,
// NetBIOS (and later UPnP) say about the boxes of the LAN, kept one row per
// IPv4 address, and how those rows join the vendor search's list.
//
// Each source keeps its own StorageTable of claims ("this address is a box,
// and this is what I know of it"), under its own lock; a row is the merge
// of every claim on one address, whichever table holds it (MergeClaims), so
// that sources never wait for each other. A source that stops seeing an
// address removes only its own claim; the row goes with the last claim.
//
// Pure: no sockets, no locks, no threads. Texts keep the bytes the network
// sent (untrusted: escape before showing).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/DeviceRecord.h"

// The sources of the model, as bits of a set.
enum StorageSource : unsigned {
    kSourceMdns = 1u << 0,
    kSourceWsd = 1u << 1,
    kSourceNetbios = 1u << 2,
    kSourceUpnp = 1u << 3,
};
constexpr unsigned kAllStorageSources = kSourceMdns | kSourceWsd | kSourceNetbios | kSourceUpnp;

// "mdns", "wsd", "netbios", "upnp" for each bit of `sources`, in that order.
std::vector<std::string> SourceNames(unsigned sources);

// What one source knows of one address ("" where it knows nothing).
struct StorageClaim {
    std::string ip;         // dotted IPv4
    std::string name;       // DNS-SD instance name, WS-Discovery computer name, NetBIOS name
    std::string hostName;   // e.g. "office-nas.local"
    std::string model;      // DNS-SD TXT "model", WS-Discovery ModelName
    std::string workgroup;  // a workgroup or domain
    std::string mac;        // "aa:bb:cc:dd:ee:ff"
    std::string serial;     // UPnP serialNumber
    // The page the box names for itself (a UPnP presentationURL, a
    // WS-Discovery PresentationUrl, a DNS-SD web service), already resolved
    // and checked to be http(s) on this very address (http::ResolvePage).
    std::string page;
    std::map<std::string, uint16_t> services;  // service type -> port (0: unknown)
    // Only adds to a row that a claim without this flag makes (a router's
    // UPnP description, a DNS-SD web service): never a row of its own.
    bool enrichOnly = false;
};

// A claim as a table holds it.
struct HeldClaim {
    unsigned source;  // one StorageSource bit
    uint64_t order;   // when the claim was first made, across every table
    StorageClaim claim;
};

// One row: every claim on one address.
struct StorageDevice {
    std::string ip;
    unsigned sources = 0;  // StorageSource bits
    unsigned origin = 0;   // the source of the address's first claim (one bit)
    // By the sources' preference (DNS-SD, WS-Discovery, NetBIOS, UPnP), the
    // first that knows it.
    std::string name, hostName, model, workgroup, mac, serial;
    // The page to open: UPnP's, else WS-Discovery's, else DNS-SD's; "" when
    // none named one (then http://IP).
    std::string page;
    std::vector<std::string> services;      // service types, sorted, each once
    std::map<std::string, uint16_t> ports;  // each type's port (the first claim's)
};

class StorageTable {
public:
    // Bounds, so that no flood of announcements exhausts memory: addresses
    // (rows) and claims in all.
    static constexpr size_t kMaxAddresses = 4096;
    static constexpr size_t kMaxClaims = 4 * kMaxAddresses;

    explicit StorageTable(unsigned source, size_t maxAddresses = kMaxAddresses);

    // The claim under `key` (the source's own: an mDNS instance, a
    // WS-Discovery endpoint, an address) made or made again. Returns false
    // (and keeps nothing) when the address cannot be a device, or when the
    // claim is new or moves to a new address and a bound is reached (then
    // counted in Refused; a claim that moves keeps its old address).
    bool Put(const std::string& key, const StorageClaim& claim);
    // The claim went away; nothing when there is none.
    void Remove(const std::string& key);
    void Clear();
    // Claims refused because a bound was reached.
    size_t Refused() const { return refused_; }
    size_t Size() const { return claims_.size(); }
    bool Has(const std::string& key) const { return claims_.count(key) != 0; }
    // The claim under `key`, or nullptr.
    const StorageClaim* Find(const std::string& key) const;
    std::vector<std::string> Keys() const;

    std::vector<HeldClaim> Claims() const;
    // MergeClaims(Claims()).
    std::vector<StorageDevice> Devices() const;

private:
    void Count(const std::string& ip, int delta);

    unsigned source_;
    std::map<std::string, HeldClaim> claims_;
    std::map<std::string, size_t> perAddress_;  // claims of each address
    size_t maxAddresses_;
    size_t refused_ = 0;
};

// A StorageTable behind a lock of its own: a source writes it on its own
// thread, a front end reads copies on another. Every member takes the lock.
class LockedTable {
public:
    explicit LockedTable(unsigned source) : table_(source) {}
    bool Put(const std::string& key, const StorageClaim& claim);
    void Remove(const std::string& key);
    void Clear();
    std::vector<HeldClaim> Claims() const;
    size_t Refused() const;

private:
    mutable std::mutex lock_;
    StorageTable table_;  // guarded by lock_
};

// One device per address, in the order the addresses were first claimed;
// claims of any tables may be mixed. An address that has only enrich-only
// claims makes no row.
std::vector<StorageDevice> MergeClaims(std::vector<HeldClaim> claims);

// The devices whose address the vendor list does not hold: the vendor's data
// wins, so an address both searches found keeps the vendor's row.
std::vector<StorageDevice> NotListedByVendor(const std::vector<StorageDevice>& devices,
                                             const std::vector<deviceinfo>& vendor);

// A device as a row of the vendor list's kind, for front ends that show
// both: host = the name (else the host name, else the address), ip,
// product = the model (else the host name, else the workgroup), extra = the
// service types joined by ',', factory and version empty, type 1. Texts
// longer than a field are cut.
deviceinfo ToRecord(const StorageDevice& device);
