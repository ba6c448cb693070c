// Node status answers as bytes, built the way nmbd lays them out, for the
// NetBIOS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/netbios/NodeStatus.h"

namespace nbtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

struct Entry {
    std::string name;
    uint8_t suffix;
    bool group;
};

// An answer as nmbd sends it, transaction id 0x1234: the encoded "*" as
// owner name (or a compression pointer), one NBSTAT record, the entries and
// a statistics block of `statistics` bytes starting with `mac`.
inline Bytes Answer(const std::vector<Entry>& entries, size_t statistics = 46,
                    Bytes mac = {0, 0, 0, 0, 0, 0}, bool pointerName = false) {
    Bytes b;
    Put16(b, 0x1234);
    Put16(b, 0x8400);  // response, authoritative
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 0);
    Put16(b, 0);
    if (pointerName) {
        Put16(b, 0xC00C);
    } else {
        const auto request = netbios::NodeStatusRequest(0);
        b.insert(b.end(), request.begin() + 12, request.begin() + 46);
    }
    Put16(b, 0x0021);
    Put16(b, 0x0001);
    b.insert(b.end(), {0, 0, 0, 0});
    Put16(b, static_cast<uint16_t>(1 + entries.size() * 18 + statistics));
    b.push_back(static_cast<uint8_t>(entries.size()));
    for (const Entry& e : entries) {
        std::string name = e.name;
        name.resize(15, ' ');
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(e.suffix);
        Put16(b, static_cast<uint16_t>((e.group ? 0x8000 : 0) | 0x0400));
    }
    mac.resize(statistics, 0);
    b.insert(b.end(), mac.begin(), mac.begin() + static_cast<long>(statistics));
    return b;
}

// `answer` with its transaction id set to `id`.
inline Bytes WithTransaction(Bytes answer, uint16_t id) {
    answer[0] = static_cast<uint8_t>(id >> 8);
    answer[1] = static_cast<uint8_t>(id);
    return answer;
}

// The largest table a node can send: kMaxNames entries, the file-server
// name last (so that only a parse of the whole table finds it), and a
// statistics block with a MAC.
inline Bytes LargestAnswer() {
    std::vector<Entry> entries;
    for (size_t i = 0; i + 1 < netbios::kMaxNames; ++i) {
        entries.push_back({"ALIAS" + std::to_string(i), 0x03, false});
    }
    entries.push_back({"BIGBOX", 0x20, false});
    return Answer(entries, 46, {0x00, 0x11, 0x32, 0x0a, 0x0b, 0x0c});
}

}  // namespace nbtest
