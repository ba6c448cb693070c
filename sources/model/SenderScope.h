// Which senders a source that searches the local links takes answers and
// announcements from: those on one of this machine's subnets, and the very
// addresses the user asked for (a target behind a router answers from its
// own address). Anything else came through a router it should not have
// passed, or carries a forged source address: a box on the LAN always
// answers from an address of its subnet.
//
// Until Follow is first called every sender is taken (a state driven
// without a search round). Pure value; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Source.h"

class SenderScope {
public:
    // The subnets of `round.addresses` (an address whose mask is unknown
    // stands for itself alone) and the addresses of `round.targets`.
    void Follow(const SearchRound& round);
    bool Allows(const std::string& sender) const;
    // `sender` is one of the round's targets (asked by unicast).
    bool Asked(const std::string& sender) const;

private:
    struct Subnet {
        uint32_t network, mask;
    };
    bool followed_ = false;
    std::vector<Subnet> subnets_;
    std::vector<SearchTarget> targets_;
};
