// The kernel's neighbour table (ARP): whether an address answered, and the
// link address each answering one has. Read through rtnetlink (one dump, the
// kernel answers at once; /proc/net/arp where rtnetlink fails); sends
// nothing to the network: the table holds what earlier traffic left there.
// The parsers are pure, so tests and fuzzers drive them with no socket.
//
// Threads: every function runs on the caller's thread and may be called
// from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace netcommon {

// What the kernel's neighbour table says of an address.
enum class Neighbour {
    None,        // no entry: not on a local subnet, or never looked for
    Resolved,    // it answered ARP (REACHABLE, STALE, DELAY, PROBE, PERMANENT)
    Unresolved,  // INCOMPLETE or FAILED: asked, no answer
};

// The state of `address` (dotted IPv4) in the text of /proc/net/arp. Pure.
Neighbour NeighbourInArpTable(std::string_view table, std::string_view address);

// The state of `address` (dotted IPv4) in one read of an rtnetlink
// RTM_GETNEIGH dump (whole netlink messages); `done` is set when the read
// holds the dump's end (NLMSG_DONE or an error). Pure.
Neighbour NeighbourInDump(const void* data, size_t size, std::string_view address, bool& done);

// The state of `address` in this namespace's table now: an rtnetlink dump,
// /proc/net/arp when that fails, None when neither can be read. Runs on the
// caller's thread; the kernel answers at once.
Neighbour LookUpNeighbour(const std::string& address);

// The IPv4 entries of one read of an RTM_GETNEIGH dump that answered ARP,
// each with the link address it answered from ("198.51.100.7" ->
// "02:00:00:00:00:07"), added to `macs`; `done` as for NeighbourInDump.
// Pure.
void NeighbourMacsInDump(const void* data, size_t size, std::map<std::string, std::string>& macs,
                         bool& done);

// Every such entry of this namespace's table now (one rtnetlink dump; empty
// when it cannot be read). Sends nothing to the network: the table holds
// what earlier traffic left there. Runs on the caller's thread.
std::map<std::string, std::string> NeighbourMacs();

}  // namespace netcommon
