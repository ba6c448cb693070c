/*
 * Builds the table of discovery sources once, on first use, from five built-in rows; each row gets
 * the bit 1 << i of its position, so a set of sources is a bitmask and the table's order is also
 * the order of preference. Sources, FindSource, SourcesIn and SourceKeys read that one static
 * vector. RegisterSource appends to it under a mutex, taking the lowest free bit. FirewallPortsOf
 * gathers the ports of chosen keys, and ParseSourceList checks a comma-separated list against the
 * table.
 */
#include "SourceTable.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "sources/mdns/MdnsSource.h"
#include "sources/model/Source.h"
#include "sources/netbios/NetbiosSource.h"
#include "sources/upnp/UpnpSource.h"
#include "sources/vendor/VendorSource.h"
#include "sources/wsd/WsdSource.h"

namespace finder {
namespace {

// One row of the table, each field by name.
struct Row {
    // Mirrors SourceEntry without byDefault and bit, which Entry fills in.
    const char* key;
    const char* label;
    const char* name;
    const char* captionKey;
    const char* summary;
    const char* kind;
    int pageRank;
    bool privileged;
    std::unique_ptr<Source> (*make)(SourceHost& host);
    std::vector<int> toPorts, fromPorts;
    const char* remedy;
};

// Takes the row by value so that its port vectors are moved into the entry, not copied.
SourceEntry Entry(Row row, unsigned bit) {
    SourceEntry e;
    e.key = row.key;
    e.label = row.label;
    e.name = row.name;
    e.captionKey = row.captionKey;
    e.summary = row.summary;
    e.kind = row.kind;
    e.pageRank = row.pageRank;
    e.byDefault = true;  // every built-in source
    e.privileged = row.privileged;
    e.make = row.make;
    e.bit = bit;
    e.toPorts = std::move(row.toPorts);
    e.fromPorts = std::move(row.fromPorts);
    e.remedy = row.remedy;
    return e;
}

// The position of each row fixes both its bit (vendor 1, mdns 2, wsd 4, netbios 8, upnp 16) and
// its preference. Reordering rows changes which source labels a merged row.
std::vector<SourceEntry> BuiltIn() {
    std::vector<Row> rows(5);
    Row& vendors = rows[0];
    vendors.key = "vendor";
    vendors.label = "";
    vendors.name = "vendor protocol";
    vendors.captionKey = "Source Vendor";
    vendors.summary = "the five vendors' own search (broadcast and SSDP)";
    vendors.kind = "";
    // Rows.cpp only takes a page from a source whose rank is above 0, so this source's claims
    // never name the page.
    vendors.pageRank = 0;
    vendors.privileged = true;  // binds UDP port 67
    vendors.make = &vendor::MakeSource;
    vendors.toPorts = {67, 1900};  // broadcast answers, SSDP answers and announcements
    vendors.fromPorts = {1900};
    vendors.remedy = nullptr;

    Row& dnssd = rows[1];
    dnssd.key = "mdns";
    dnssd.label = "(mdns)";
    dnssd.name = "DNS-SD";
    dnssd.captionKey = "Source Mdns";
    dnssd.summary = "storage that announces itself through DNS-SD (multicast DNS)";
    dnssd.kind = "file server";
    dnssd.pageRank = 3;
    dnssd.privileged = false;
    dnssd.make = &mdns::MakeSource;
    dnssd.toPorts = {5353};  // multicast answers
    dnssd.fromPorts = {5353};
    dnssd.remedy = "avahi";  // a daemon the user can start; asked directly without it

    Row& wsDiscovery = rows[2];
    wsDiscovery.key = "wsd";
    wsDiscovery.label = "(wsd)";
    wsDiscovery.name = "WS-Discovery";
    wsDiscovery.captionKey = "Source Wsd";
    wsDiscovery.summary = "Windows PCs and Samba servers (WS-Discovery)";
    wsDiscovery.kind = "file server";
    wsDiscovery.pageRank = 2;
    wsDiscovery.privileged = false;
    wsDiscovery.make = &wsd::MakeSource;
    wsDiscovery.toPorts = {3702};  // Hello and Bye
    wsDiscovery.fromPorts = {3702};
    wsDiscovery.remedy = nullptr;

    Row& nodeStatus = rows[3];
    nodeStatus.key = "netbios";
    nodeStatus.label = "(netbios)";
    nodeStatus.name = "NetBIOS";
    nodeStatus.captionKey = "Source Netbios";
    nodeStatus.summary = "older file servers that answer NetBIOS node status";
    nodeStatus.kind = "file server";
    nodeStatus.pageRank = 4;
    nodeStatus.privileged = false;
    nodeStatus.make = &netbios::MakeSource;
    nodeStatus.toPorts = {};  // answers come to the asking port
    nodeStatus.fromPorts = {137};
    nodeStatus.remedy = nullptr;

    Row& mediaServers = rows[4];
    mediaServers.key = "upnp";
    mediaServers.label = "(upnp)";
    mediaServers.name = "UPnP";
    mediaServers.captionKey = "Source Upnp";
    mediaServers.summary = "media servers (UPnP) and the page each box names";
    mediaServers.kind = "media server";
    // The lowest rank above 0, so a UPnP page wins over any other source's page for the same box.
    mediaServers.pageRank = 1;
    mediaServers.privileged = false;
    mediaServers.make = &upnp::MakeSource;
    mediaServers.toPorts = {1900};  // announcements
    mediaServers.fromPorts = {1900};
    mediaServers.remedy = nullptr;

    std::vector<SourceEntry> table;
    // With five rows the bits are 1 through 16, leaving every higher bit free for RegisterSource.
    for (size_t i = 0; i < rows.size(); ++i) table.push_back(Entry(rows[i], 1u << i));
    return table;
}

std::vector<SourceEntry>& Table() {
    // A function-local static is initialised once, on the first call, even when several threads
    // make it.
    static std::vector<SourceEntry> table = BuiltIn();
    return table;
}

// Only RegisterSource takes this lock; readers take none, which is why the header allows
// registering only before a Finder starts.
std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

const std::vector<SourceEntry>& Sources() {
    return Table();
}

const SourceEntry* FindSource(std::string_view key) {
    for (const SourceEntry& e : Table()) {
        // Compares by content: the const char* key is viewed as a string_view.
        if (key == e.key) return &e;
    }
    return nullptr;
}

std::vector<const SourceEntry*> SourcesIn(unsigned bits) {
    std::vector<const SourceEntry*> out;
    for (const SourceEntry& e : Table()) {
        if ((bits & e.bit) != 0) out.push_back(&e);
    }
    return out;
}

bool RegisterSource(SourceEntry entry) {
    std::lock_guard<std::mutex> guard(TableLock());
    std::vector<SourceEntry>& table = Table();
    unsigned used = 0;
    for (const SourceEntry& e : table) {
        if (std::string_view(e.key) == entry.key) return false;
        used |= e.bit;
    }
    // Tries each bit from the lowest until the shift overflows to 0. With the five built-ins using
    // 0x1F, the first registered source gets 32. Returns false once every bit of unsigned is
    // taken.
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if ((used & bit) == 0) {
            entry.bit = bit;
            table.push_back(entry);
            return true;
        }
    }
    return false;
}

FirewallPorts FirewallPortsOf(const std::vector<std::string>& keys,
                              const std::vector<int>& answerPorts) {
    std::set<int> to, from;
    for (const std::string& key : keys) {
        if (const SourceEntry* e = FindSource(key)) {
            to.insert(e->toPorts.begin(), e->toPorts.end());
            from.insert(e->fromPorts.begin(), e->fromPorts.end());
        }
    }
    // Built from the sets, so both lists are ascending with no repeats.
    FirewallPorts ports{{to.begin(), to.end()}, {from.begin(), from.end()}};
    const std::set<int> answers(answerPorts.begin(), answerPorts.end());
    // Answer ports go after the sorted source ports, skipping any already there. For example, keys
    // mdns and wsd with answerPorts {50000, 5353} give to = {3702, 5353, 50000} and from = {3702,
    // 5353}.
    for (int port : answers) {
        if (to.count(port) == 0) ports.to.push_back(port);
    }
    return ports;
}

std::string SourceKeys() {
    std::string out;
    for (const SourceEntry& e : Table()) out += (out.empty() ? "" : ", ") + std::string(e.key);
    return out;
}

bool ParseSourceList(std::string_view text, std::vector<std::string>& keys, std::string& error) {
    std::vector<std::string> chosen;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // When no comma is left, the count is npos, so the word runs to the end of the text.
        std::string_view word =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        const std::string w(word);
        // Empty text, a trailing comma or two commas in a row each yield an empty word, which
        // fails here.
        if (FindSource(w) == nullptr) {
            error =
                (w.empty() ? std::string("an empty source name") : "unknown source '" + w + "'") +
                " (choose from " + SourceKeys() + ")";
            return false;
        }
        if (std::find(chosen.begin(), chosen.end(), w) != chosen.end()) {
            error = "source '" + w + "' named twice";
            return false;
        }
        chosen.push_back(w);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // `keys` is only written on success; on failure it keeps what the caller had.
    keys = std::move(chosen);
    return true;
}

}  // namespace finder
