// What could not start, or stopped working, and so what the user misses: as
// codes, which the remedies (startup/Remedies.h) turn into words.
#pragma once

#include <string>

struct StartProblem {
    enum class Kind {
        SearchMethod,  // a search worker's socket: `code` is its errno value
        Privileges,    // a capability could not be given up: `code` is 0
        Source,        // a source as a whole (`source`): `code` is the source's own
        Log,           // the diagnostic log cannot be written: `code` is 0
        ListFull,      // later on: new devices refused, a list is full; `code` is its size
        // A search method's port is held by another program alone (`code`
        // is EADDRINUSE, `holder`, `holderPid`); the source still searches
        // from other ports: news of what is missed, not an alarm.
        PortHeld,
        NoNetwork,  // nothing can search: no network interface with an IPv4 address is up
        NoSource,   // nothing can search: no chosen source can (`source`: their keys,
                    // comma-separated)
    };
    explicit StartProblem(Kind k) : kind(k) {}

    Kind kind;
    int code = 0;
    std::string source;   // Source, SearchMethod: the source's key ("mdns", "vendor")
    int method = -1;      // SearchMethod: the worker index (0 broadcast, 1 SSDP, then per address)
    int port = 0;         // SearchMethod: its UDP port
    std::string localIp;  // SearchMethod: the local address of a per-address worker, else ""
    std::string detail;   // the system's own words (may be translated by the C library)
    // Source: it searches on by its fallback (the table's remedy for that).
    bool fallback = false;
    std::string holder;  // PortHeld: the holding process's name, "" when it cannot be seen
    int holderPid = 0;   // PortHeld: its pid, 0 when it cannot be seen
};
