// Search targets: addresses or subnets that the user names so that a search
// reaches devices behind a router or VPN, where neither broadcast nor SSDP
// multicast goes. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Prefixes from /22 (1,024 addresses) to /32 (one).
constexpr int kMinTargetPrefix = 22;

struct SearchTarget {
    std::string text;        // as the user wrote it
    uint32_t first = 0;      // the first address to send to (host order)
    uint32_t count = 0;      // addresses from `first` on, 1 to 1,022
    uint32_t broadcast = 0;  // the directed broadcast address, 0 when none (/31, /32)
};

// "ADDRESS" or "ADDRESS/PREFIX", the address dotted IPv4 that can be a
// device (see IsPossibleDeviceAddress), the prefix 22 to 32. Host bits under
// the prefix are ignored (198.19.0.7/24 is 198.19.0.0/24). For prefixes up to
// /30 the addresses are the subnet's hosts (its network and broadcast
// addresses left out; the broadcast goes to `broadcast`); a /31 is both its
// addresses, a /32 the one. Returns false with `error` set (a sentence naming
// the text) when the text is not such a target.
bool ParseSearchTarget(std::string_view text, SearchTarget& out, std::string& error);

// Every target of `texts`, or false with `error` for the first bad one.
bool ParseSearchTargets(const std::vector<std::string>& texts, std::vector<SearchTarget>& out,
                        std::string& error);
