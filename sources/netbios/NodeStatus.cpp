#include "NodeStatus.h"

#include <algorithm>
#include <cstdio>

namespace netbios {
namespace {

constexpr uint16_t kTypeNbstat = 0x0021;
constexpr uint16_t kClassIn = 0x0001;
constexpr size_t kHeaderSize = 12;
constexpr size_t kEncodedNameSize = 32;  // 16 bytes, each as two letters 'A'..'P'
constexpr size_t kEntrySize = 18;        // 15 name bytes, suffix, 2 flag bytes
constexpr uint16_t kGroupFlag = 0x8000;
constexpr size_t kMaxOwnerName = 255;    // a name with its scope labels
constexpr size_t kRecordFixedSize = 10;  // type, class, TTL, data length
constexpr size_t kStatisticsSize = 46;
static_assert(kHeaderSize + kMaxOwnerName + kRecordFixedSize + 1 + kMaxNames * kEntrySize +
                      kStatisticsSize <=
                  kMaxAnswerSize,
              "the receive buffer must hold the largest answer");

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Skips the answer's owner name at `at`: a label of 32 encoded bytes and the
// root, or a compression pointer. False when it does not fit or is neither.
bool SkipName(const uint8_t* data, size_t len, size_t& at) {
    if (at >= len) return false;
    if ((data[at] & 0xC0) == 0xC0) {  // a pointer: two bytes
        if (at + 2 > len) return false;
        at += 2;
        return true;
    }
    // Labels up to the root; NetBIOS names have one, scopes more.
    for (int labels = 0; labels < 64; ++labels) {
        if (at >= len) return false;
        const uint8_t n = data[at];
        if (n == 0) {
            ++at;
            return true;
        }
        if ((n & 0xC0) != 0 || at + 1 + n > len) return false;
        at += 1 + n;
    }
    return false;
}

}  // namespace

std::array<uint8_t, kRequestSize> NodeStatusRequest(uint16_t transaction) {
    std::array<uint8_t, kRequestSize> r{};
    r[0] = static_cast<uint8_t>(transaction >> 8);
    r[1] = static_cast<uint8_t>(transaction);
    r[5] = 1;  // one question; flags 0: a query, not recursive
    r[12] = kEncodedNameSize;
    // "*" followed by fifteen NULs, each byte as two letters 'A' + nibble.
    const uint8_t name[16] = {'*'};
    for (size_t i = 0; i < 16; ++i) {
        r[13 + 2 * i] = static_cast<uint8_t>('A' + (name[i] >> 4));
        r[14 + 2 * i] = static_cast<uint8_t>('A' + (name[i] & 0x0F));
    }
    r[45] = 0;  // the root
    r[46] = kTypeNbstat >> 8;
    r[47] = kTypeNbstat & 0xFF;
    r[48] = kClassIn >> 8;
    r[49] = kClassIn & 0xFF;
    return r;
}

std::optional<NodeStatus> ParseNodeStatus(const uint8_t* data, size_t len) {
    if (data == nullptr || len < kHeaderSize) return std::nullopt;
    const uint16_t flags = Read16(data + 2);
    if ((flags & 0x8000) == 0) return std::nullopt;  // a request, not an answer
    if (Read16(data + 6) == 0) return std::nullopt;  // no answer record
    size_t at = kHeaderSize;
    // Questions, if a responder echoes them: name, type, class.
    for (uint16_t q = Read16(data + 4); q > 0; --q) {
        if (!SkipName(data, len, at) || at + 4 > len) return std::nullopt;
        at += 4;
    }
    if (!SkipName(data, len, at) || at + 10 > len) return std::nullopt;
    if (Read16(data + at) != kTypeNbstat || Read16(data + at + 2) != kClassIn) return std::nullopt;
    const size_t rdlength = Read16(data + at + 8);
    at += 10;
    if (rdlength < 1 || at + rdlength > len) return std::nullopt;
    const uint8_t* rdata = data + at;
    const size_t count = rdata[0];
    if (1 + count * kEntrySize > rdlength) return std::nullopt;  // the count lies

    NodeStatus status{Read16(data), {}, std::nullopt};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = rdata + 1 + i * kEntrySize;
        size_t n = 15;
        while (n > 0 && (e[n - 1] == ' ' || e[n - 1] == '\0')) --n;
        status.names.push_back(Name{std::string(reinterpret_cast<const char*>(e), n), e[15],
                                    (Read16(e + 16) & kGroupFlag) != 0});
    }
    const size_t statistics = 1 + count * kEntrySize;
    if (rdlength - statistics >= 6) {
        std::array<uint8_t, 6> mac{};
        std::copy(rdata + statistics, rdata + statistics + 6, mac.begin());
        if (std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; })) status.mac = mac;
    }
    return status;
}

std::optional<Host> FileServer(const NodeStatus& status) {
    const auto has = [&](uint8_t suffix, bool group) {
        return std::find_if(status.names.begin(), status.names.end(), [&](const Name& n) {
            return n.suffix == suffix && n.group == group && !n.name.empty();
        });
    };
    if (has(0x20, false) == status.names.end()) return std::nullopt;
    Host host;
    auto name = has(0x00, false);
    if (name == status.names.end()) name = has(0x20, false);
    host.name = name->name;
    const auto workgroup = has(0x00, true);
    if (workgroup != status.names.end()) host.workgroup = workgroup->name;
    host.mac = status.mac;
    return host;
}

std::string FormatMac(const std::array<uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace netbios
