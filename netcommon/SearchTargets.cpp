/*
 * Turns "ADDRESS" or "ADDRESS/PREFIX" texts into the address range a search sends to. ParsePrefix
 * reads the digits after the slash, IsPossibleDeviceAddress vets the address text before AddressOf
 * folds it into a host-order number, and the prefix sets a block whose network and broadcast
 * addresses are left out above /31.
 */
#include "SearchTargets.h"

#include "DeviceAddress.h"

namespace {

bool ParsePrefix(std::string_view text, int& prefix) {
    // At most two digits, so values 0 to 99 ("032" is refused); the 22-to-32 range is checked
    // later, after the address.
    if (text.empty() || text.size() > 2) return false;
    prefix = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        prefix = prefix * 10 + (c - '0');
    }
    return true;
}

// The dotted text's address in host order; the text is already checked.
uint32_t AddressOf(std::string_view dotted) {
    uint32_t address = 0, part = 0;
    for (char c : dotted) {
        if (c == '.') {
            address = (address << 8) | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    return (address << 8) | part;
}

}  // namespace

bool ParseSearchTarget(std::string_view text, SearchTarget& out, std::string& error) {
    const std::string quoted = "'" + std::string(text) + "'";
    const size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    int prefix = 32;
    if (slash != std::string_view::npos && !ParsePrefix(text.substr(slash + 1), prefix)) {
        // Errors come in this order: a bad prefix text, then a bad address, then a prefix out of
        // range.
        error = "target " + quoted + ": the prefix after '/' must be a number from 22 to 32";
        return false;
    }
    if (!IsPossibleDeviceAddress(address)) {
        error = "target " + quoted +
                ": needs an IPv4 address such as 192.168.2.10 or a subnet "
                "such as 192.168.2.0/24 (not loopback, multicast or broadcast)";
        return false;
    }
    if (prefix < kMinTargetPrefix || prefix > 32) {
        error = "target " + quoted + ": the prefix must be from /22 (1024 addresses) to /32";
        return false;
    }
    const uint32_t size = prefix == 32 ? 1u : (1u << (32 - prefix));
    const uint32_t network = AddressOf(address) & ~(size - 1);
    out.text = std::string(text);
    // A /31 sends to both of its addresses and a /32 to its own, neither with a broadcast.
    if (prefix >= 31) {
        out.first = prefix == 32 ? AddressOf(address) : network;
        out.count = size;
        out.broadcast = 0;
    } else {
        out.first = network + 1;
        out.count = size - 2;
        out.broadcast = network + size - 1;
    }
    return true;
}

bool ParseSearchTargets(const std::vector<std::string>& texts, std::vector<SearchTarget>& out,
                        std::string& error) {
    // Targets collect in a local vector, so `out` is untouched when any text fails.
    std::vector<SearchTarget> parsed;
    for (const std::string& text : texts) {
        SearchTarget target;
        if (!ParseSearchTarget(text, target, error)) return false;
        parsed.push_back(std::move(target));
    }
    out = std::move(parsed);
    return true;
}
