/*
 * Parses multicast DNS datagrams into Message, builds one-shot query datagrams, and converts names
 * between wire form, dotted text, first labels and case-folded keys. ParseMessage checks the
 * 12-byte header, reads the question section and then the answer, authority and additional records
 * as one list, getting every name through ReadName. It decodes records of class IN and of type A,
 * PTR, SRV or TXT, and skips the others once their length has been checked. Any bounds failure
 * discards the whole message. BuildQuery checks each question's wire name before appending it.
 */
#include "DnsMessage.h"

namespace mdnsquery {
namespace {

// The fixed DNS header holds the id, the flags and four 16-bit section counts.
constexpr size_t kHeader = 12;
// BuildQuery refuses a query whose whole datagram, header included, grows past this size.
constexpr size_t kMaxQuery = 1400;  // fits any LAN's MTU

// Reads are big-endian (network order), and the caller must already have checked that 2 or 4 bytes
// remain.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Folds ASCII letters only; bytes above 127 pass through unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the name at `at` into `out` (wire form); `next` is where the data
// after the name starts. Each pointer must point before the label that
// holds it, so every jump goes strictly backwards and the walk ends.
bool ReadName(const uint8_t* data, size_t len, size_t at, std::string& out, size_t& next) {
    out.clear();
    bool jumped = false;
    size_t pos = at;
    // Example: at 40 lie 0x03 'b' 'a' 'r' 0xC0 0x0C. "\x03bar" is appended, the pointer at 44
    // jumps to 12, and `next` becomes 46, the byte after the pointer rather than after the
    // target's name.
    while (true) {
        if (pos >= len) return false;
        const uint8_t b = data[pos];
        if ((b & 0xC0) == 0xC0) {
            if (pos + 1 >= len) return false;
            // The offset is 14 bits: the low six bits of the first byte, then the whole second
            // byte.
            const size_t to = static_cast<size_t>(((b & 0x3F) << 8) | data[pos + 1]);
            if (to >= pos) return false;  // forwards or onto itself: a possible loop
            if (!jumped) next = pos + 2;
            jumped = true;
            pos = to;
            continue;
        }
        // Prefixes 0x40 and 0x80 are refused along with any other non-pointer form.
        if ((b & 0xC0) != 0) return false;  // the extended label types are not used
        // The root label ends the name; `out` never holds it, hence the +1.
        if (b == 0) {
            if (!jumped) next = pos + 1;
            // The final empty label counts towards the 255 bytes.
            return out.size() + 1 <= kMaxName;
        }
        // `len` bounds the label, and for record data the caller passes the record's end as `len`.
        if (pos + 1 + b > len) return false;
        // Each label reserves its length byte and the final empty label, and this also bounds the
        // walk. Example: with 250 bytes read, a 4-byte label needs 250+1+4+1 = 256 > 255, so the
        // name fails.
        if (out.size() + 1 + b + 1 > kMaxName) return false;
        // The length byte is copied with the label, which keeps `out` in wire form.
        out.append(reinterpret_cast<const char*>(data + pos), size_t{1} + b);
        pos += size_t{1} + b;
    }
}

}  // namespace

std::optional<Message> ParseMessage(const uint8_t* data, size_t len) {
    if (data == nullptr || len < kHeader) return std::nullopt;
    // A record that the cut splits then fails one of the bounds checks below.
    if (len > kMaxDatagram) len = kMaxDatagram;
    Message m;
    m.id = Get16(data);
    // This is the QR bit of the flags.
    m.response = (data[2] & 0x80) != 0;
    // These are the four opcode bits of the flags byte.
    if ((data[2] & 0x78) != 0) return std::nullopt;  // opcode: only a standard query's answer
    // The answer, authority and additional counts are summed because all three sections are read
    // into one list.
    const size_t questions = Get16(data + 4);
    const size_t records = size_t{Get16(data + 6)} + Get16(data + 8) + Get16(data + 10);
    // The least a question takes is 5 bytes and a record 11: counts that
    // promise more than the datagram holds fail here, before any work.
    if (questions * 5 + records * 11 > len - kHeader) return std::nullopt;
    if (records > kMaxRecords || questions > kMaxRecords) return std::nullopt;
    size_t pos = kHeader;
    m.questions.reserve(questions);
    for (size_t i = 0; i < questions; ++i) {
        Question q;
        // `pos` is both the start and the output; `at` is taken by value, so the call leaves `pos`
        // just after the name.
        if (!ReadName(data, len, pos, q.name, pos)) return std::nullopt;
        if (pos + 4 > len) return std::nullopt;
        q.type = Get16(data + pos);
        q.cls = Get16(data + pos + 2) & 0x7FFF;
        pos += 4;
        m.questions.push_back(std::move(q));
    }
    for (size_t i = 0; i < records; ++i) {
        Record r;
        if (!ReadName(data, len, pos, r.name, pos)) return std::nullopt;
        if (pos + 10 > len) return std::nullopt;
        r.type = Get16(data + pos);
        const uint16_t cls = Get16(data + pos + 2) & 0x7FFF;  // the top bit is cache-flush
        r.ttl = Get32(data + pos + 4);
        const size_t rdlength = Get16(data + pos + 8);
        pos += 10;
        // `pos` moves past the data before decoding, so a skipped record still leaves the parse at
        // the next one.
        if (pos + rdlength > len) return std::nullopt;
        const size_t start = pos;
        const size_t end = pos + rdlength;
        pos = end;
        if (cls != 1) continue;
        size_t after = 0;
        switch (r.type) {
            case kTypeA:
                // An A record must carry exactly four address bytes.
                if (rdlength != 4) return std::nullopt;
                r.address = Get32(data + start);
                break;
            case kTypePtr:
                // The name must lie inside the record's data; a pointer may
                // lead anywhere before.
                if (!ReadName(data, end, start, r.target, after) || after != end) {
                    return std::nullopt;
                }
                break;
            case kTypeSrv:
                // Priority, weight and port take 6 bytes, and the target needs at least its root
                // byte.
                if (rdlength < 7) return std::nullopt;
                r.port = Get16(data + start + 4);
                if (!ReadName(data, end, start + 6, r.target, after) || after != end) {
                    return std::nullopt;
                }
                break;
            case kTypeTxt:
                // TXT data is a run of length-prefixed strings. Every string is bounds-checked,
                // but empty ones and those past kMaxTxtStrings are not kept.
                for (size_t p = start; p < end;) {
                    const size_t n = data[p];
                    if (p + 1 + n > end) return std::nullopt;
                    if (n > 0 && r.txt.size() < kMaxTxtStrings) {
                        r.txt.emplace_back(reinterpret_cast<const char*>(data + p + 1), n);
                    }
                    p += 1 + n;
                }
                break;
            default:
                // This `continue` skips the push_back, so other IN types are not stored.
                continue;
        }
        m.records.push_back(std::move(r));
    }
    return m;
}

// Zero flags make this a standard query with zero answer, authority and additional counts; only
// the id and question count are set.
std::vector<uint8_t> BuildQuery(uint16_t id, const std::vector<Question>& questions) {
    std::vector<uint8_t> out(kHeader, 0);
    out[0] = static_cast<uint8_t>(id >> 8);
    out[1] = static_cast<uint8_t>(id);
    out[4] = static_cast<uint8_t>(questions.size() >> 8);
    out[5] = static_cast<uint8_t>(questions.size());
    for (const Question& q : questions) {
        // Only well-formed wire names go out.
        size_t p = 0;
        // Example: "\x03foo\x05local" gives p = 0, then 4, then 10, which equals the size, so the
        // name passes.
        while (p < q.name.size()) {
            const size_t n = static_cast<uint8_t>(q.name[p]);
            if (n == 0 || n > kMaxLabel || p + 1 + n > q.name.size()) return {};
            p += 1 + n;
        }
        if (q.name.empty() || q.name.size() + 1 > kMaxName) return {};
        out.insert(out.end(), q.name.begin(), q.name.end());
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(q.type >> 8));
        out.push_back(static_cast<uint8_t>(q.type));
        // A multicast answer wanted: the unicast-response bit stays clear.
        out.push_back(static_cast<uint8_t>((q.cls >> 8) & 0x7F));
        out.push_back(static_cast<uint8_t>(q.cls));
        // The check runs after each question, so a list too long for one datagram gives an empty
        // vector, never a cut one.
        if (out.size() > kMaxQuery) return {};
    }
    return out;
}

// Example: "_smb._tcp.local" becomes "\x04_smb\x04_tcp\x05local". A single trailing dot just ends
// the loop; "a..b" fails on its empty label.
std::string WireName(std::string_view dotted) {
    std::string out;
    while (!dotted.empty()) {
        const size_t dot = dotted.find('.');
        const std::string_view label = dotted.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabel) return "";
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    return out.size() + 1 <= kMaxName ? out : "";
}

// A label that runs past the end stops the walk, and the labels read so far are returned.
std::string DottedName(std::string_view wire) {
    std::string out;
    size_t p = 0;
    while (p < wire.size()) {
        const size_t n = static_cast<uint8_t>(wire[p]);
        if (p + 1 + n > wire.size()) break;
        if (!out.empty()) out.push_back('.');
        out.append(wire.substr(p + 1, n));
        p += 1 + n;
    }
    return out;
}

std::string FirstLabel(std::string_view wire) {
    if (wire.empty()) return "";
    const size_t n = static_cast<uint8_t>(wire[0]);
    if (1 + n > wire.size()) return "";
    return std::string(wire.substr(1, n));
}

// The result is a view into the caller's storage; a truncated first label gives an empty view.
std::string_view Parent(std::string_view wire) {
    if (wire.empty()) return wire;
    const size_t n = static_cast<uint8_t>(wire[0]);
    if (1 + n > wire.size()) return {};
    return wire.substr(1 + n);
}

std::string NameKey(std::string_view wire) {
    std::string key(wire);
    for (char& c : key) c = Lower(c);
    return key;
}

// A string without '=' is a key with no value. Keys compare with ASCII case folded.
std::optional<std::string> TxtValue(const std::vector<std::string>& txt, std::string_view key) {
    for (const std::string& s : txt) {
        const size_t eq = s.find('=');
        const std::string_view k = std::string_view(s).substr(0, eq);
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = Lower(k[i]) == Lower(key[i]);
        if (!same) continue;
        // The first occurrence counts (RFC 6763 §6.4).
        return eq == std::string::npos ? std::string() : s.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace mdnsquery
