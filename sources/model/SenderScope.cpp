/*
 * Turns a search round into network-and-mask pairs and target ranges, then matches a sender's
 * dotted address against them; Follow replaces both lists each round, and before the first Follow
 * every sender passes.
 */
#include "SenderScope.h"

#include "netcommon/DeviceAddress.h"

void SenderScope::Follow(const SearchRound& round) {
    followed_ = true;
    subnets_.clear();
    for (const LocalAddress& a : round.addresses) {
        uint32_t ip = 0;
        // The broadcast address names the subnet as well as the address does.
        if (!ParseDottedIPv4(a.ip, ip) && !ParseDottedIPv4(a.broadcast, ip)) continue;
        const uint32_t mask = a.netmask != 0 ? a.netmask : 0xffffffffu;
        subnets_.push_back({ip & mask, mask});
    }
    targets_ = round.targets;
}

bool SenderScope::Asked(const std::string& sender) const {
    uint32_t ip = 0;
    if (!ParseDottedIPv4(sender, ip)) return false;
    for (const SearchTarget& t : targets_) {
        // Unsigned subtraction makes this one test of first <= ip < first + count: an ip below
        // first wraps to a huge value.
        if (ip - t.first < t.count) return true;
    }
    return false;
}

bool SenderScope::Allows(const std::string& sender) const {
    if (!followed_) return true;
    uint32_t ip = 0;
    if (!ParseDottedIPv4(sender, ip)) return false;
    for (const Subnet& s : subnets_) {
        if ((ip & s.mask) == s.network) return true;
    }
    return Asked(sender);
}
