// NetBIOS node status (NBSTAT, RFC 1002 4.2.17/4.2.18) without sockets: the
// request a search sends to UDP port 137 and the pure parse of an answer, so
// that tests and the fuzz target drive it with bytes alone. Every length is
// checked against the datagram; nothing is read past `len`.
//
// Pure functions, callable from any thread. Names keep the bytes as
// received (untrusted: escape before showing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netbios {

constexpr uint16_t kPort = 137;
constexpr size_t kRequestSize = 50;

// The most names a node status answer can carry: its count is one byte.
constexpr size_t kMaxNames = 255;
// Room for the largest answer the protocol allows: the header (12 bytes),
// an owner name with a scope (at most 255), the record's fixed part (10),
// the name count, kMaxNames entries of 18 bytes and the statistics block
// (46) make 4,914 bytes. The search receives into a buffer of this size and
// the fuzz target cuts its inputs to it; a longer datagram is cut to it.
constexpr size_t kMaxAnswerSize = 8 * 1024;

// One entry of a node's name table.
struct Name {
    std::string name;  // up to 15 bytes, trailing blanks removed
    uint8_t suffix;    // the 16th byte: 0x00 workstation, 0x20 file server, ...
    bool group;        // a group name (a workgroup) rather than a unique one
};

// What a node status answer says.
struct NodeStatus {
    uint16_t transaction;
    std::vector<Name> names;
    // The unit id (MAC) of the statistics block; empty when the block is
    // missing or too short, or the address is all zeros (Samba sends zeros).
    std::optional<std::array<uint8_t, 6>> mac;
};

// A host worth listing: one that serves files.
struct Host {
    std::string name;       // the first unique <00> name, else the first unique name
    std::string workgroup;  // the first group <00> name, "" when none
    std::optional<std::array<uint8_t, 6>> mac;
};

// The 50-byte request for the name "*" with this transaction id.
std::array<uint8_t, kRequestSize> NodeStatusRequest(uint16_t transaction);

// Parses an answer: a response (QR set) with one NBSTAT answer record whose
// name is encoded as the protocol says (or a compression pointer), and whose
// data holds the name count, that many 18-byte entries, and optionally the
// statistics block (its first 6 bytes the unit id; a shorter block than the
// RFC's 46 bytes is accepted). Returns nullopt for anything else, a count
// that lies about the data included. At most kMaxNames names; the work grows
// with `len` alone, whatever the counts in the header say.
std::optional<NodeStatus> ParseNodeStatus(const uint8_t* data, size_t len);

// The host of a node status, when its name table has a file server (a
// unique name with suffix 0x20); nullopt otherwise (printers, routers).
std::optional<Host> FileServer(const NodeStatus& status);

// "aa:bb:cc:dd:ee:ff".
std::string FormatMac(const std::array<uint8_t, 6>& mac);

}  // namespace netbios
