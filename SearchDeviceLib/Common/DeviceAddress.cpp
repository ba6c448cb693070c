/*
 * Parses dotted IPv4 text into a host-order integer and filters out, by first octet, addresses no
 * device can hold.
 */
#include "DeviceAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool ParseDotted(std::string_view text, uint32_t& address) {
    if (text.empty() || text.size() > 15) return false;
    char buf[16];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    in_addr addr{};
    if (inet_pton(AF_INET, buf, &addr) != 1) return false;
    address = ntohl(addr.s_addr);
    return true;
}

}  // namespace

bool IsDottedIPv4(std::string_view text) {
    uint32_t ignored = 0;
    return ParseDotted(text, ignored);
}

bool IsPossibleDeviceAddress(uint32_t address) {
    const uint32_t first = address >> 24;
    if (first == 0 || first == 127) return false;  // "this network", loopback
    if (first >= 224) return false;  // multicast, class E, limited broadcast
    return true;
}

bool IsPossibleDeviceAddress(std::string_view text) {
    uint32_t address = 0;
    return ParseDotted(text, address) && IsPossibleDeviceAddress(address);
}
