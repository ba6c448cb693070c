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

std::vector<SourceEntry>& Table() {
    // clang-format off
    static std::vector<SourceEntry> table = {
        // The vendors' answers come to port 67 (broadcast) and 1900 (SSDP),
        // DNS-SD's to and from 5353 (multicast), WS-Discovery's to and
        // from 3702, NetBIOS's from 137 to the asking port, UPnP's to 1900
        // (announcements) and from it (answers to M-SEARCH).
        {"vendor", "", "vendor protocol", "Source Vendor", "the five vendors' own search (broadcast and SSDP)", "", 0, true, true, &vendor::MakeSource, kSourceVendor, {67, 1900}, {1900}},
        {"mdns", "(mDNS)", "DNS-SD", "Source Mdns", "storage that announces itself through DNS-SD (multicast DNS)", "file server", 3, true, false, &mdns::MakeSource, kSourceMdns, {5353}, {5353}, "avahi"},
        {"wsd", "(WSD)", "WS-Discovery", "Source Wsd", "Windows PCs and Samba servers (WS-Discovery)", "file server", 2, true, false, &wsd::MakeSource, kSourceWsd, {3702}, {3702}},
        {"netbios", "(NetBIOS)", "NetBIOS", "Source Netbios", "older file servers that answer NetBIOS node status", "file server", 4, true, false, &netbios::MakeSource, kSourceNetbios, {}, {137}},
        {"upnp", "(UPnP)", "UPnP", "Source Upnp", "media servers (UPnP) and the page each box names", "media server", 1, true, false, &upnp::MakeSource, kSourceUpnp, {1900}, {1900}},
    };
    // clang-format on
    return table;
}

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
    FirewallPorts ports{{to.begin(), to.end()}, {from.begin(), from.end()}};
    const std::set<int> answers(answerPorts.begin(), answerPorts.end());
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
        std::string_view word =
            text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        const std::string w(word);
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
    keys = std::move(chosen);
    return true;
}

}  // namespace finder
