// Multicast DNS messages without sockets: the one-shot query a search sends
// (RFC 6762 §5.1, from an ordinary port, so that responders answer straight
// back to it, §6.7) and the pure parse of an answer, so that tests and the
// fuzz target drive it with bytes alone.
//
// An answer names the query it answers by its id and by the questions it
// repeats (§6.7: a responder answering a one-shot query straight back to its
// port repeats both), so the parse keeps the question section too.
//
// Names are kept in wire form, uncompressed: each label as its length byte
// and its bytes, without the final empty label ("\x05Books\x04_smb\x04_tcp\x05local").
// An instance label may hold any byte, dots included, so no dotted text
// could stand for it unambiguously. Compare names with NameKey (DNS names
// are equal regardless of ASCII case).
//
// The parse trusts nothing: every length is checked against the datagram,
// compression pointers must point backwards (no loop can be built), a name
// is at most 255 bytes and a label 63, and counts that promise more records
// than the datagram holds make the whole message invalid. Texts keep the
// bytes as received (untrusted: escape before showing).
//
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mdnsquery {

constexpr uint16_t kPort = 5353;
constexpr const char* kGroup = "224.0.0.251";
// The largest datagram looked at: a jumbo frame's payload. Longer ones are
// cut (and then fail the parse if a record was cut).
constexpr size_t kMaxDatagram = 9000;
// The most records, and the most questions, a message may carry; one that
// promises more is refused.
constexpr size_t kMaxRecords = 512;
// The most strings of one TXT record kept.
constexpr size_t kMaxTxtStrings = 64;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxLabel = 63;

enum RecordType : uint16_t {
    kTypeA = 1,
    kTypePtr = 12,
    kTypeTxt = 16,
    kTypeSrv = 33,
};

struct Record {
    std::string name;  // wire form (see above)
    uint16_t type = 0;
    uint32_t ttl = 0;  // 0: a goodbye
    // PTR: the instance; SRV: the host. Wire form.
    std::string target;
    uint16_t port = 0;             // SRV
    uint32_t address = 0;          // A, host order
    std::vector<std::string> txt;  // TXT, each string as sent
};

struct Question {
    std::string name;  // wire form
    uint16_t type = 0;
    // The class without its top bit (a query's unicast-response bit): 1, IN.
    uint16_t cls = 1;
};

struct Message {
    uint16_t id = 0;
    bool response = false;
    // The question section, every question as sent.
    std::vector<Question> questions;
    // The records of the answer, authority and additional sections of the
    // types above and class IN; others are skipped.
    std::vector<Record> records;
};

// Parses one datagram; nullopt when it is not a well-formed DNS message.
std::optional<Message> ParseMessage(const uint8_t* data, size_t len);

// A query for each of `questions` (name in wire form, type, class), asking
// for a multicast answer; an empty vector when a name is not valid wire
// form or the questions do not fit one datagram of 1,400 bytes.

std::vector<uint8_t> BuildQuery(uint16_t id, const std::vector<Question>& questions);

// "_smb._tcp.local" to wire form; "" when a label is empty or too long.
std::string WireName(std::string_view dotted);
// Wire form to dotted text (labels joined by '.', bytes as they are): for a
// host name, whose labels hold no dots.
std::string DottedName(std::string_view wire);
// The first label's bytes; "" when there is none.
std::string FirstLabel(std::string_view wire);
// The name after the first label, in wire form.
std::string_view Parent(std::string_view wire);
// The name with ASCII letters in lower case: equal keys, equal names.
std::string NameKey(std::string_view wire);
// The value of `key` in a TXT record (keys compare regardless of ASCII
// case, RFC 6763 §6.4); nullopt when absent, "" for a key without a value.
std::optional<std::string> TxtValue(const std::vector<std::string>& txt, std::string_view key);

}  // namespace mdnsquery
