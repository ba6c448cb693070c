/*
 * Compares and copies device-record text fields only up to their first NUL, zero-filling the rest,
 * and builds the default search packet.
 */
#include "DeviceRecord.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// A field is compared and copied as a string of at most 32 characters.
size_t FieldLength(const char (&field)[32]) {
    return strnlen(field, sizeof field);
}

bool FieldEqual(const char (&a)[32], const char (&b)[32]) {
    const size_t len = FieldLength(a);
    // Lengths are compared first, so "ab" against "abc" fails without reading past either string.
    return len == FieldLength(b) && std::memcmp(a, b, len) == 0;
}

void FieldAssign(char (&dest)[32], const char (&src)[32]) {
    const size_t len = FieldLength(src);
    std::memcpy(dest, src, len);
    std::memset(dest + len, 0, sizeof dest - len);
}

}  // namespace

deviceinfo::deviceinfo() {
    clear();
}

void deviceinfo::clear() {
    // The cast lets memset zero the whole struct, padding included, so a cleared record has no
    // unknown bytes before life is set to 60.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    life = kDeviceInitialLife;
}

bool deviceinfo::compare(const deviceinfo& other) const {
    return FieldEqual(id, other.id) && FieldEqual(ip, other.ip) && FieldEqual(host, other.host) &&
           FieldEqual(product, other.product) && FieldEqual(extra, other.extra) &&
           FieldEqual(version, other.version) && FieldEqual(factory, other.factory) &&
           type == other.type;
}

void deviceinfo::alterValue(const deviceinfo& other) {
    FieldAssign(id, other.id);
    FieldAssign(ip, other.ip);
    FieldAssign(host, other.host);
    FieldAssign(product, other.product);
    FieldAssign(extra, other.extra);
    FieldAssign(version, other.version);
    FieldAssign(factory, other.factory);
    life = other.life;
    type = other.type;
}

void MakeDefaultSearchPacket(dhcppacket& packet) {
    std::memset(&packet, 0, sizeof packet);
    packet.op = kPacketOpRequest;
    packet.type = 1;
    std::fill(std::begin(packet.target), std::end(packet.target), uint8_t{255});
}

void CopyFieldText(char* dest, size_t destSize, const char* src, size_t srcLen, size_t maxChars) {
    // The copy length is the smallest of the source's string length, maxChars and destSize - 1:
    // with destSize 32, maxChars 31 and a 40-character source, 31 bytes are copied and byte 31
    // becomes NUL.
    const size_t len = std::min(strnlen(src, srcLen), std::min(maxChars, destSize - 1));
    std::memcpy(dest, src, len);
    std::memset(dest + len, 0, destSize - len);
}
