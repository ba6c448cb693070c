// The one table of discovery sources: what each is called, whether a search
// uses it by default, how it ranks when two name a box's page, the ports a
// firewall must let its answers through, and the factory that makes it. Help texts, --sources, the
// JSON "sources" keys, the window's "found by" text and the manual pages all come from here, so a
// new source is a folder under sources/ and one row in SourceTable.cpp.
//
// Threads: read from any thread; RegisterSource only before a Finder starts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Source;
struct SourceHost;

namespace finder {

struct SourceEntry {
    const char* key;         // --sources, settings, JSON: "wsd"
    const char* label;       // the table's tag for a row it found: "(wsd)", its key
    const char* name;        // English name for people: "WS-Discovery"
    const char* captionKey;  // the language files' KeyString for `name`
    const char* summary;     // one English line for --help and the manual
    // What a box this source lists is, when its claim does not say
    // ("file server", "media server"; "" for none).
    const char* kind;
    // Lower names a box's page first when several sources name one; 0: the
    // source's rows always open http://IP (the vendors').
    int pageRank;
    bool byDefault;  // searched when the user names no sources
    // Starts before the process gives up its capabilities (binds a
    // privileged port).
    bool privileged;
    std::unique_ptr<Source> (*make)(SourceHost& host);
    unsigned bit = 0;  // its bit in a set of sources (set by the table)
    // The UDP ports a firewall on this computer must let in for it: the
    // local ports its answers and announcements come to (besides the
    // per-address answer ports its searches report), and the ports they
    // come from (answers come from each box, to any local port).
    std::vector<int> toPorts = {}, fromPorts = {};
    // Its own remedies when it stops or falls back (startup/Remedies.h), by
    // key: "avahi" for a source whose daemon the user can start; nullptr:
    // the general one, which names the source.
    const char* remedy = nullptr;
};

// What a firewall must let in for a search by some sources: UDP ports
// `to` and answers from UDP ports `from`, each ascending and once.
struct FirewallPorts {
    std::vector<int> to, from;
};
// The ports of the sources `keys` (unknown keys ignored), with
// `answerPorts`, the per-address searches' local ports, after the others.
FirewallPorts FirewallPortsOf(const std::vector<std::string>& keys,
                              const std::vector<int>& answerPorts);

// Every source, in the table's order: the order of --help, of "sources" in
// JSON, and of preference when two sources name a box differently.
const std::vector<SourceEntry>& Sources();
// The entry for `key`, or nullptr.
const SourceEntry* FindSource(std::string_view key);
// The entries whose bits are in `bits`, in the table's order.
std::vector<const SourceEntry*> SourcesIn(unsigned bits);
// Adds a source at the end of the table (a program's own; test builds). False
// when its key is taken or every bit is used.
bool RegisterSource(SourceEntry entry);

// The keys of the source list `text`: keys separated by commas (blanks around
// them allowed), each at most once, at least one. False with `error` (a
// sentence naming the bad word and the valid keys) for anything else. Pure.
bool ParseSourceList(std::string_view text, std::vector<std::string>& keys, std::string& error);
// "vendor, mdns, wsd, netbios, upnp": every key, for help texts.
std::string SourceKeys();

}  // namespace finder
