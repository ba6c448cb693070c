// The one start-up sequence of both front ends: search options, engine start,
// every capability given up once port 67 is bound, then the sources of other
// makers' storage (DNS-SD, and WS-Discovery, NetBIOS and UPnP on one io
// thread), one search by all of them at a time, and what could not start,
// as codes with what it costs the user. The front ends only turn those
// codes into words (Remedies.h).
//
// Order matters: the engine's bind of UDP port 67 is the only step that
// needs a capability, and the capabilities are dropped before the mDNS
// client starts avahi's poll thread (which blocks every signal, so a drop
// could never reach it), before the LAN sources (WS-Discovery, NetBIOS,
// UPnP) start their io thread, and before the first search starts the
// target sweep's thread. Threads created after the drop inherit empty sets.
//
// Threads: Start, Stop and the readers run on the front end's thread (the
// engine's caller thread). Ownership: a SearchStartup owns the mDNS client it
// starts; the engine and the registry are process-wide (the registry's
// single instance), started by Start and stopped by Stop or the destructor.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SearchDeviceLib/Common/SearchDeviceOpt.h"
#include "sources/model/StorageTable.h"

class MdnsBrowser;
class LanSources;

// Which sources a search uses.
struct SourceChoice {
    bool vendor = true;   // the five vendors' devices (the engine's search)
    bool mdns = true;     // storage of other makers through avahi (DNS-SD)
    bool wsd = true;      // ... through WS-Discovery
    bool netbios = true;  // ... through NetBIOS
    bool upnp = true;     // ... through UPnP (media servers; the page of every row)
};

// The sources of the source list `text`: names out of "vendor", "mdns",
// "wsd", "netbios", "upnp", separated by commas (blanks around them allowed), each
// at most once, at least one. Returns false with `error` (a sentence naming
// the bad word) for anything else. Pure.
bool ParseSourceChoice(std::string_view text, SourceChoice& out, std::string& error);

struct StartOptions {
    SearchDeviceCallBack forward = nullptr;  // every record the engine delivers, or none
    std::string logDir;                      // diagnostic log directory; "" = log off
    bool multi = true;                       // one SSDP worker per local address
    bool everyLan = true;                    // the broadcast request out of every LAN
    std::vector<std::string> targets;        // ADDRESS[/PREFIX], already checked
    bool vendor = true;                      // the five vendors' rows (the engine's search)
    bool mdns = true;                        // storage of other makers through avahi
    bool wsd = true;                         // ... through WS-Discovery
    bool netbios = true;                     // ... through NetBIOS
    bool upnp = true;                        // ... through UPnP
    FILE* report = stdout;                   // the registry's per-record line; nullptr: none
};

// Something that could not start, and so what the user misses.
struct StartProblem {
    enum class Kind {
        SearchMethod,  // a search worker's socket: `code` is its errno value
        Privileges,    // a capability could not be given up: `code` is 0
        Mdns,          // the DNS-SD source: `code` is avahi's error (AVAHI_ERR_*)
        Log,           // the diagnostic log cannot be written: `code` is 0
        ListFull,      // later on: new devices refused, the list is full; `code` is its size
    };
    explicit StartProblem(Kind k) : kind(k) {}

    Kind kind;
    int code = 0;
    int method = -1;      // SearchMethod: the worker index (0 broadcast, 1 SSDP, then per address)
    int port = 0;         // SearchMethod: its UDP port
    std::string localIp;  // SearchMethod: the local address of a per-address worker, else ""
    std::string detail;   // the system's own words (may be translated by the C library)
};

class SearchStartup {
public:
    SearchStartup();
    ~SearchStartup();
    SearchStartup(const SearchStartup&) = delete;
    SearchStartup& operator=(const SearchStartup&) = delete;

    // Runs the sequence once and returns what could not start, in the order
    // search methods, privileges, DNS-SD, log. Sends no search.
    std::vector<StartProblem> Start(const StartOptions& options);
    // One search by every source the options chose: the vendors' request,
    // a retry of avahi when it was out of reach, the LAN sources' probes
    // (whose hosts that missed the last searches age out). Returns at once.
    void Search();
    // A fresh list, then a search: the registry's list and the LAN
    // sources' hosts are forgotten, DNS-SD's rows are kept as avahi knows
    // them.
    void NewSearch();
    // Stops the sources of other makers' storage, then the engine (every
    // receive loop has ended). Safe to call twice; the destructor calls it.
    void Stop();

    // The rows of other makers' storage now, one per address that `vendor`
    // (the registry's list) does not hold, in the order their addresses
    // appeared. While avahi is out of reach or coming back, the boxes it
    // reported when it last had settled stay (they did not leave; the
    // source did).
    struct OtherMakersNow {
        std::vector<StorageDevice> devices;
        bool mdnsSettled;  // the DNS-SD source answers and has reported all it knows
        // For the addresses `vendor` holds: the other sources that saw them.
        std::map<std::string, unsigned> vendorSeenBy;
    };
    OtherMakersNow OtherMakers(const std::vector<deviceinfo>& vendor);
    // A further source of claims, read by OtherMakers with the others (a
    // source of a program's own; tests). Called on the front end's thread.
    void AddClaimSource(std::function<std::vector<HeldClaim>()> source);

    // The options Start was given.
    const StartOptions& Options() const { return options_; }
    // The DNS-SD source, or nullptr when the options left it out.
    MdnsBrowser* Mdns() const { return mdns_.get(); }
    // The DNS-SD source's problem now: nullopt while it browses (or is off).
    std::optional<StartProblem> MdnsProblem() const;
    // The diagnostic log's failure, once one happened (a full disk later on).
    static std::optional<StartProblem> LogProblem();
    // Once the vendor list or the DNS-SD table has refused a new device
    // because it was full (a flood of announcements, spoofed or not).
    std::optional<StartProblem> ListFullProblem() const;

private:
    StartOptions options_;
    std::unique_ptr<MdnsBrowser> mdns_;
    std::unique_ptr<LanSources> lan_;
    std::vector<HeldClaim> lastMdns_;  // DNS-SD's claims when it last had settled
    std::vector<std::function<std::vector<HeldClaim>()>> extraSources_;
    bool engineStarted_ = false;
};
