// The claims every discovery source makes ("this address is a box, and this
// is what I know of it"), and the bounded table that keeps one source's.
//
// Each source's claims go to a ClaimSink of its own (a LockedTable that the
// finder owns), so that sources never wait for each other; the finder merges
// every table into rows, one per IPv4 address. A source that stops seeing an
// address removes only its own claim; the row goes with the last claim.
//
// StorageTable itself is a plain value (no locks, no threads); LockedTable
// puts it behind a lock. Claims are ordered by one process-wide counter, so
// that the claims of separate tables merge in the order they were made.
// Texts keep the bytes the network sent (untrusted: escape before showing).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the vendors' engine delivered for a device: its record's own fields.
struct VendorRecord {
    std::string id, host, product, extra, version;
    std::string vendor;  // the vendor's name, upper-case
    int type = 0;        // 1 answer, 2 alive
};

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
    // What the box is, in a few English words ("file server", "media
    // server"), where the source can tell; "" otherwise.
    std::string kind;
    // A vendor's device (the vendors' engine only): such a row keeps the
    // record's fields and its page is always http://IP.
    std::optional<VendorRecord> vendor;
    // More is on its way (the box's description is being fetched): a front
    // end that prints each row once may wait until no claim is pending.
    bool pending = false;
    // Only adds to a row that a claim without this flag makes (a router's
    // UPnP description, a DNS-SD web service): never a row of its own.
    bool enrichOnly = false;
};

// A claim as a table holds it.
struct HeldClaim {
    unsigned source;  // the source's bit in a set of sources (finder/SourceTable.h)
    uint64_t order;   // when the claim was first made, across every table
    StorageClaim claim;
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
    std::vector<HeldClaim> Claims() const;
    // Appends the claims to `out` (a merge of several tables into one list).
    void AppendClaims(std::vector<HeldClaim>& out) const;

private:
    void Count(const std::string& ip, int delta);

    unsigned source_;
    std::map<std::string, HeldClaim> claims_;
    std::map<std::string, size_t> perAddress_;  // claims of each address
    size_t maxAddresses_;
    size_t refused_ = 0;
};

// Where a source's claims go (StorageTable's rules: one claim per key, every
// claim on an address the source may call a device, bounded). Thread-safe.
class ClaimSink {
public:
    virtual ~ClaimSink() = default;
    // False when the claim was refused (not a device address, a bound).
    virtual bool Put(const std::string& key, const StorageClaim& claim) = 0;
    virtual void Remove(const std::string& key) = 0;
    virtual void Clear() = 0;
};

// A StorageTable behind a lock of its own: a source writes it on its own
// thread, the finder reads copies on another. Every member takes the lock.
// `changed`, when given, runs after each change that was kept, once the lock
// is released, on the thread that made it: it must be quick and must not
// call back into the table's source.
class LockedTable : public ClaimSink {
public:
    explicit LockedTable(unsigned source, std::function<void()> changed = {})
        : table_(source), changed_(std::move(changed)) {}
    bool Put(const std::string& key, const StorageClaim& claim) override;
    void Remove(const std::string& key) override;
    void Clear() override;
    std::vector<HeldClaim> Claims() const;
    void AppendClaims(std::vector<HeldClaim>& out) const;
    size_t Size() const;
    size_t Refused() const;

private:
    mutable std::mutex lock_;
    StorageTable table_;  // guarded by lock_
    std::function<void()> changed_;
};
