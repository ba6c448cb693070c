// Which addresses can be a storage device on the LAN.
//
// A record's `ip` becomes the http:// and smb:// address the front ends open,
// so it must name a real host: never this machine's loopback, the unspecified
// address, a multicast group, the reserved class E block or the limited
// broadcast. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// True when `text` is a dotted-decimal IPv4 address (four parts, 0..255, no
// leading or trailing characters).
bool IsDottedIPv4(std::string_view text);
// The same, giving the address in host byte order.
bool ParseDottedIPv4(std::string_view text, uint32_t& address);

// False for 0.0.0.0/8, 127.0.0.0/8, 224.0.0.0/4, 240.0.0.0/4 (which holds
// 255.255.255.255); true for every other address. `address` is in host byte
// order.
bool IsPossibleDeviceAddress(uint32_t address);

// True when `text` is a dotted IPv4 address that IsPossibleDeviceAddress
// accepts.
bool IsPossibleDeviceAddress(std::string_view text);

// Longest dotted text ("255.255.255.255") plus its NUL.
constexpr size_t kDottedTextSize = 16;

// Writes `address` (host byte order) as dotted-decimal text with a NUL into
// `out` and returns its length (7 to 15). For the receive loop, which formats
// every sender's address: no locale, no allocation, no printf.
size_t FormatDotted(uint32_t address, char (&out)[kDottedTextSize]);
