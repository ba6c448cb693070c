#include "Rows.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "SourceTable.h"
#include "netcommon/DeviceAddress.h"

namespace finder {

bool Row::operator==(const Row& o) const {
    auto flat = [](const std::vector<Service>& list) {
        std::vector<std::pair<std::string, uint16_t>> out;
        for (const Service& x : list) out.emplace_back(x.type, x.port);
        return out;
    };
    return ip == o.ip && host == o.host && product == o.product && source == o.source &&
           sources == o.sources && vendorRow == o.vendorRow && vendor == o.vendor && id == o.id &&
           extra == o.extra && version == o.version && type == o.type && name == o.name &&
           hostName == o.hostName && model == o.model && workgroup == o.workgroup && mac == o.mac &&
           serial == o.serial && kind == o.kind && flat(services) == flat(o.services) &&
           url == o.url && share == o.share && present == o.present && lastSeen == o.lastSeen &&
           offer == o.offer;
}

namespace {

void TakeIfEmpty(std::string& field, const std::string& value) {
    if (field.empty()) field = value;
}

// The table's position of a source: its preference for a box's fields.
size_t Preference(unsigned bit) {
    const std::vector<SourceEntry>& table = Sources();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].bit == bit) return i;
    }
    return table.size();
}

int PageRank(unsigned bit) {
    const size_t i = Preference(bit);
    return i < Sources().size() ? Sources()[i].pageRank : 1000;
}

const char* DefaultKind(unsigned bit) {
    const size_t i = Preference(bit);
    return i < Sources().size() ? Sources()[i].kind : "";
}

struct Building {
    Row row;
    unsigned bits = 0;
    const HeldClaim* first = nullptr;  // the preferred source's oldest claim that makes the row
    uint64_t firstOrder = UINT64_MAX;  // the oldest claim that makes the row
    const HeldClaim* vendor = nullptr;
    int pageRank = 0;
    std::map<std::string, uint16_t> ports;
};

void Finish(Building& b) {
    Row& r = b.row;
    for (const SourceEntry* e : SourcesIn(b.bits)) r.sources.emplace_back(e->key);
    if (b.vendor != nullptr) {
        TakeVendorRecord(r, *b.vendor->claim.vendor);
        // "vendor" leads the list of sources whatever its bit.
        const auto it = std::find(r.sources.begin(), r.sources.end(), "vendor");
        if (it != r.sources.end()) std::rotate(r.sources.begin(), it, it + 1);
    } else {
        const std::vector<const SourceEntry*> first = SourcesIn(b.first->source);
        r.source = first.empty() ? "" : first.front()->key;
        r.host = !r.name.empty() ? r.name : !r.hostName.empty() ? r.hostName : r.ip;
        r.product = !r.model.empty() ? r.model : r.kind;
        if (r.url.empty()) r.url = "http://" + r.ip;
    }
    r.share = "smb://" + r.ip;
    for (const auto& [type, port] : b.ports) r.services.push_back({type, port});
}

}  // namespace

void TakeVendorRecord(Row& row, const VendorRecord& record) {
    row.vendorRow = true;
    row.source = "vendor";
    row.host = record.host;
    row.product = record.product;
    row.vendor = record.vendor;
    row.id = record.id;
    row.extra = record.extra;
    row.version = record.version;
    row.type = record.type;
    row.url = "http://" + row.ip;  // a vendor's device serves its page there
}

std::vector<Row> MergeRows(std::vector<HeldClaim> claims) {
    // Fields by the sources' preference, then by age.
    std::stable_sort(claims.begin(), claims.end(), [](const HeldClaim& a, const HeldClaim& b) {
        const size_t pa = Preference(a.source), pb = Preference(b.source);
        return pa != pb ? pa < pb : a.order < b.order;
    });
    std::set<std::string> listed;  // addresses with a claim of their own
    for (const HeldClaim& held : claims) {
        if (!held.claim.enrichOnly) listed.insert(held.claim.ip);
    }
    std::map<std::string, Building> byIp;
    for (const HeldClaim& held : claims) {
        const StorageClaim& c = held.claim;
        if (listed.count(c.ip) == 0) continue;
        Building& b = byIp[c.ip];
        Row& r = b.row;
        r.ip = c.ip;
        b.bits |= held.source;
        // The claims come by preference: a row's source is the first in the
        // table's order that made one, whichever answered first, so that
        // the same network gives the same label.
        if (!c.enrichOnly && b.first == nullptr) b.first = &held;
        if (!c.enrichOnly) b.firstOrder = std::min(b.firstOrder, held.order);
        if (c.vendor && (b.vendor == nullptr || held.order < b.vendor->order)) b.vendor = &held;
        r.pending = r.pending || c.pending;
        TakeIfEmpty(r.name, c.name);
        TakeIfEmpty(r.hostName, c.hostName);
        TakeIfEmpty(r.model, c.model);
        TakeIfEmpty(r.workgroup, c.workgroup);
        TakeIfEmpty(r.mac, c.mac);
        TakeIfEmpty(r.serial, c.serial);
        if (!c.enrichOnly) TakeIfEmpty(r.kind, c.kind.empty() ? DefaultKind(held.source) : c.kind);
        const int rank = PageRank(held.source);
        if (!c.page.empty() && rank > 0 && (r.url.empty() || rank < b.pageRank)) {
            r.url = c.page;
            b.pageRank = rank;
        }
        for (const auto& [type, port] : c.services) b.ports.emplace(type, port);
    }
    // Vendors' devices first, each part in the order of its first claim.
    struct Place {
        bool vendor;
        uint64_t order;
        std::map<std::string, Building>::iterator at;
    };
    std::vector<Place> order;
    order.reserve(byIp.size());
    for (auto it = byIp.begin(); it != byIp.end(); ++it) {
        Building& b = it->second;
        Finish(b);
        order.push_back({b.vendor != nullptr, b.vendor ? b.vendor->order : b.firstOrder, it});
    }
    // The claims are done with (the places hold what the order needs): their
    // memory goes before the rows are moved out, and each row's building
    // goes as its row leaves, so that the merge holds one copy at a time.
    std::vector<HeldClaim>().swap(claims);
    std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
        return a.vendor != b.vendor ? a.vendor : a.order < b.order;
    });
    std::vector<Row> out;
    out.reserve(order.size());
    for (const Place& p : order) {
        out.push_back(std::move(p.at->second.row));
        byIp.erase(p.at);
    }
    return out;
}

bool FeedOrder(const Row& a, const Row& b) {
    const auto position = [](const Row& r) {
        const SourceEntry* e = FindSource(r.source);
        return e != nullptr ? Preference(e->bit) : Sources().size();
    };
    const size_t pa = position(a), pb = position(b);
    if (pa != pb) return pa < pb;
    uint32_t ia = 0, ib = 0;
    ParseDottedIPv4(a.ip, ia);
    ParseDottedIPv4(b.ip, ib);
    return ia != ib ? ia < ib : a.ip < b.ip;
}

std::vector<Row> ShowableRows(std::vector<Row> rows,
                              const std::function<bool(const std::string&)>& shown) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row& r) { return !Showable(r, shown(r.ip)); }),
               rows.end());
    return rows;
}

std::set<uint32_t> SubnetEdges(const std::vector<LocalAddress>& local) {
    std::set<uint32_t> edges;
    for (const LocalAddress& a : local) {
        uint32_t ip = 0;
        // Only a mask of /30 or wider leaves a network and a broadcast address.
        if (a.netmask == 0 || (~a.netmask) < 3 || !ParseDottedIPv4(a.ip, ip)) continue;
        edges.insert(ip & a.netmask);
        edges.insert((ip & a.netmask) | ~a.netmask);
    }
    return edges;
}

void DropClaimsAt(std::vector<HeldClaim>& claims, const std::set<uint32_t>& edges) {
    if (edges.empty()) return;
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [&](const HeldClaim& c) {
                                    uint32_t ip = 0;
                                    return ParseDottedIPv4(c.claim.ip, ip) && edges.count(ip) != 0;
                                }),
                 claims.end());
}

}  // namespace finder
