// The two fixed-layout records of the discovery engine.
//
// Both are plain values: no pointers, no heap, copied whole. `deviceinfo`
// crosses the engine's C callback as 240 raw bytes and `dhcppacket` is the
// UDP payload of the broadcast protocol, so both layouts are pinned byte for
// byte by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>

// One discovered device (240 bytes).
//
// Every text field holds a NUL-terminated string of at most 31 characters:
// writers copy at most 31 characters into a zeroed field, so byte 31 of each
// field is always NUL.
struct deviceinfo {
    char id[32];       // device identifier
    char ip[32];       // IPv4 address, dotted text
    char host[32];     // host name
    char product[32];  // product, shown as the device type
    char extra[32];    // rest of the SSDP SERVER description
    char version[32];  // firmware version from the SSDP SERVER header
    char factory[32];  // vendor; upper-cased by the registry, not by the engine
    int32_t type;      // 0 none, 1 search answer, 2 alive, 4 goodbye
    // 4 bytes of padding here: copied with the record, never read.
    int64_t life;  // registry lifetime, 60 when new

    // All text fields zero, type 0, life 60.
    deviceinfo();

    // Same as a freshly constructed record.
    void clear();

    // True when the seven texts (up to their first NUL, at most 32 bytes) and
    // `type` are equal. `life` does not take part.
    bool compare(const deviceinfo& other) const;

    // Takes the seven texts (zero-padded after each copied string), `life`
    // and `type` from `other`.
    void alterValue(const deviceinfo& other);
};

// Message kinds carried in deviceinfo::type.
enum : int32_t {
    kDeviceTypeNone = 0,
    kDeviceTypeSearchAnswer = 1,
    kDeviceTypeAlive = 2,
    kDeviceTypeGoodbye = 4,
};

constexpr int64_t kDeviceInitialLife = 60;
// Longest text a record field holds (the 32nd byte is the terminator).
constexpr int kDeviceFieldChars = 31;

static_assert(sizeof(deviceinfo) == 240, "deviceinfo is 240 bytes on the wire");
static_assert(offsetof(deviceinfo, id) == 0);
static_assert(offsetof(deviceinfo, ip) == 32);
static_assert(offsetof(deviceinfo, host) == 64);
static_assert(offsetof(deviceinfo, product) == 96);
static_assert(offsetof(deviceinfo, extra) == 128);
static_assert(offsetof(deviceinfo, version) == 160);
static_assert(offsetof(deviceinfo, factory) == 192);
static_assert(offsetof(deviceinfo, type) == 224);
static_assert(offsetof(deviceinfo, life) == 232);

// The broadcast protocol's request and answer (148 bytes). Every field is a
// byte or a byte array, so no byte-order conversion ever applies.
struct dhcppacket {
    uint8_t op;           // 11 request, 12 device answer
    uint8_t type;         // in an answer: becomes deviceinfo::type
    uint8_t reserved[2];  // not read
    uint8_t target[4];    // 255.255.255.255 in a request; not read
    uint8_t words[3][4];  // not read
    char text[128];       // answer: "key=value" items joined by '&'; may lack a NUL
};

constexpr uint8_t kPacketOpRequest = 11;
constexpr uint8_t kPacketOpAnswer = 12;

static_assert(sizeof(dhcppacket) == 148, "dhcppacket is 148 bytes on the wire");
static_assert(offsetof(dhcppacket, op) == 0);
static_assert(offsetof(dhcppacket, type) == 1);
static_assert(offsetof(dhcppacket, reserved) == 2);
static_assert(offsetof(dhcppacket, target) == 4);
static_assert(offsetof(dhcppacket, words) == 8);
static_assert(offsetof(dhcppacket, text) == 20);

// Fills `packet` with the default search request:
// 0B 01 00 00 FF FF FF FF followed by 140 zero bytes.
void MakeDefaultSearchPacket(dhcppacket& packet);

// Copies at most `maxChars` characters of `src` (which need not be
// NUL-terminated within `srcLen` bytes) into `dest`, then zero-fills the rest
// of `dest` up to `destSize`. `maxChars` must be below `destSize`.
void CopyFieldText(char* dest, size_t destSize, const char* src, size_t srcLen, size_t maxChars);
