#include "DeviceAddress.h"

namespace {

// Strict dotted decimal as inet_pton reads it: four parts of 1 to 3 digits,
// each at most 255, no leading zero, nothing else. Written out because it
// runs for every datagram received (inet_pton needs a terminated copy).
bool ParseDotted(std::string_view text, uint32_t& address) {
    if (text.size() < 7 || text.size() > 15) return false;
    uint32_t result = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t begin = i;
        uint32_t value = 0;
        while (i < text.size() && i - begin < 3 && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        const size_t digits = i - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return false;
        result = (result << 8) | value;
    }
    if (i != text.size()) return false;
    address = result;
    return true;
}

}  // namespace

bool ParseDottedIPv4(std::string_view text, uint32_t& address) {
    return ParseDotted(text, address);
}

bool IsDottedIPv4(std::string_view text) {
    uint32_t ignored = 0;
    return ParseDotted(text, ignored);
}

bool IsPossibleDeviceAddress(uint32_t address) {
    const uint32_t first = address >> 24;
    if (first == 0 || first == 127) return false;  // "this network", loopback
    if (first >= 224) return false;                // multicast, class E, limited broadcast
    return true;
}

bool IsPossibleDeviceAddress(std::string_view text) {
    uint32_t address = 0;
    return ParseDotted(text, address) && IsPossibleDeviceAddress(address);
}

size_t FormatDotted(uint32_t address, char (&out)[kDottedTextSize]) {
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (address >> shift) & 0xFFu;
        if (part >= 100) out[n++] = static_cast<char>('0' + part / 100);
        if (part >= 10) out[n++] = static_cast<char>('0' + part / 10 % 10);
        out[n++] = static_cast<char>('0' + part % 10);
        if (shift > 0) out[n++] = '.';
    }
    out[n] = '\0';
    return n;
}
