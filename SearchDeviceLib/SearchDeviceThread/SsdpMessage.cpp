#include "SsdpMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

const char kSsdpSearchRequest[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.143.255.250:1900\r\n"
    "ST: urn:schemas-upnp-org:device:VariDavAdedud:1\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 3\r\n"
    "\r\n";
static_assert(sizeof kSsdpSearchRequest - 1 == kSsdpSearchRequestLength);

namespace {

using sv = std::string_view;
constexpr size_t npos = sv::npos;

// Writes `value`, cut to the field, into a field that is still all zero.
// The message holds no NUL (it ends at its first one) and fromIP is a
// checked dotted address, so the text needs no NUL search of its own.
template <size_t N>
void Store(char (&field)[N], sv value) {
    static_assert(N > kDeviceFieldChars);
    std::memcpy(field, value.data(),
                std::min(value.size(), static_cast<size_t>(kDeviceFieldChars)));
}

// Searches `what` at or after `from`; a start past the end finds nothing.
size_t FindFrom(sv text, sv what, size_t from) {
    return from > text.size() ? npos : text.find(what, from);
}

size_t FindCharFrom(sv text, char what, size_t from) {
    return from > text.size() ? npos : text.find(what, from);
}

// First position at or after `from` whose byte satisfies `is`. A plain loop:
// string_view::find_first_of calls memchr once per byte of the text, which
// made the LOCATION line the parse's most expensive part.
template <typename Pred>
size_t FindIf(sv text, size_t from, Pred is) {
    for (size_t i = from; i < text.size(); ++i) {
        if (is(text[i])) return i;
    }
    return npos;
}

sv Between(sv text, size_t begin, size_t end) {
    return text.substr(begin, end - begin);
}

// True when `name` (a literal) ends just before `end`. Fixed lengths, so the
// compiler unrolls the comparison.
template <size_t N>
bool EndsWithName(sv text, size_t end, const char (&name)[N]) {
    constexpr size_t len = N - 1;
    if (end < len) return false;
    const char* p = text.data() + end - len;
    for (size_t i = 0; i < len; ++i) {
        if (p[i] != name[i]) return false;
    }
    return true;
}

// Calls `at(pos)` for every ':' in `text`, in order, while it returns true.
// Colons are dense in these messages (times, URLs, every header), so a call
// of memchr per colon costs more than the scan: eight bytes are tested at a
// time instead, with the exact zero-byte test (no false hits from borrows).
template <typename Visit>
void ForEachColon(sv text, Visit at) {
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kColons = 0x3a3a3a3a3a3a3a3aULL;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const uint64_t x = word ^ kColons;  // zero bytes where the colons are
        uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7);
        while (hits != 0) {
            if (!at(i + static_cast<size_t>(__builtin_ctzll(hits)) / 8)) return;
            hits &= hits - 1;
        }
    }
#endif
    for (; i < text.size(); ++i) {
        if (text[i] == ':' && !at(i)) return;
    }
}

// Where the header names the parse needs first occur, found in one walk over
// the message's colons: every name ends with ':', so the first colon that
// closes a name is exactly where a search of the whole message would find
// it. One walk instead of six whole-message searches per datagram.
struct HeaderIndex {
    size_t location = npos;  // "LOCATION:"
    size_t server = npos;    // "SERVER:"
    size_t usn = npos;       // "USN:"
    size_t nts = npos;       // "NTS:"
    size_t uuid = npos;      // the first "uuid:" at or after usn
    size_t idEnd = npos;     // the first "::" at or after uuid + 5

    explicit HeaderIndex(sv msg) {
        ForEachColon(msg, [&](size_t colon) {
            See(msg, colon);
            return true;
        });
    }

private:
    void See(sv msg, size_t colon) {
        if (colon == 0) return;
        switch (msg[colon - 1]) {  // the names' last letters tell them apart
            case 'N':
                Note(location, msg, colon, "LOCATION");
                Note(usn, msg, colon, "USN");
                break;
            case 'R':
                Note(server, msg, colon, "SERVER");
                break;
            case 'S':
                Note(nts, msg, colon, "NTS");
                break;
            case 'd':
                if (usn != npos && uuid == npos && colon >= usn + 4 &&
                    EndsWithName(msg, colon, "uuid")) {
                    uuid = colon - 4;
                }
                break;
            default:
                break;
        }
        if (uuid != npos && idEnd == npos && colon >= uuid + 5 && colon + 1 < msg.size() &&
            msg[colon + 1] == ':') {
            idEnd = colon;
        }
    }

    template <size_t N>
    static void Note(size_t& first, sv msg, size_t colon, const char (&name)[N]) {
        if (first == npos && EndsWithName(msg, colon, name)) first = colon - (N - 1);
    }
};

// Host of the URL on the LOCATION line. Only an IPv4 address is taken: the
// front end builds http:// and smb:// URLs from it.
// Host of the URL on the LOCATION line, or false when the line has no "//".
// Only as much of the line as the host needs is read: the "//" and the
// host's end are both looked for before the line's end.
bool LocationHost(sv msg, size_t locationPos, sv& host) {
    auto lineEnds = [](char c) { return c == '\r' || c == '\n'; };
    size_t hostBegin = npos;
    for (size_t i = locationPos; i + 1 < msg.size() && !lineEnds(msg[i]); ++i) {
        if (msg[i] == '/' && msg[i + 1] == '/') {
            hostBegin = i + 2;
            break;
        }
    }
    if (hostBegin == npos) return false;
    const size_t hostEnd = FindIf(msg, hostBegin, [&](char c) {
        return c == ':' || c == '/' || c == ' ' || c == '\t' || lineEnds(c);
    });
    host = Between(msg, hostBegin, hostEnd == npos ? msg.size() : hostEnd);
    return true;
}

void SplitDescription(sv desc, deviceinfo& out) {
    const size_t first = desc.find('/');
    if (first == npos) return;
    Store(out.factory, desc.substr(0, first));
    const size_t second = FindCharFrom(desc, '/', first + 1);
    if (second == npos) return;
    Store(out.host, Between(desc, first + 1, second));
    const size_t third = FindCharFrom(desc, '/', second + 1);
    if (third == npos) {
        Store(out.product, desc.substr(second + 1));
        return;
    }
    Store(out.product, Between(desc, second + 1, third));
    Store(out.extra, desc.substr(third + 1));
}

// "SERVER: YORA/<version>, <token>, <factory>/<host>/<product>/<extra>\r".
// Any miss leaves the fields not yet reached empty.
void ParseServer(sv msg, const HeaderIndex& at, deviceinfo& out) {
    const size_t server = at.server;
    if (server == npos) return;
    const size_t yora = FindFrom(msg, "YORA/", server);
    if (yora == npos) return;
    const size_t versionBegin = yora + 5;
    const size_t comma1 = FindCharFrom(msg, ',', versionBegin);
    if (comma1 == npos) return;
    Store(out.version, Between(msg, versionBegin, comma1));
    const size_t comma2 = FindCharFrom(msg, ',', comma1 + 1);
    if (comma2 == npos) return;
    const size_t descBegin = comma2 + 2;  // the ',' and the blank after it
    const size_t cr = FindCharFrom(msg, '\r', descBegin);
    if (cr == npos) return;
    SplitDescription(Between(msg, descBegin, cr).substr(0, kSsdpDescriptionChars), out);
}

bool StartsWith(sv text, sv prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Message kind, or -1 to drop.
int MessageKind(sv msg, const HeaderIndex& at) {
    if (StartsWith(msg, "HTTP")) return kDeviceTypeSearchAnswer;
    if (!StartsWith(msg, "NOTIFY")) return -1;
    if (msg.find("rootdevice") == npos) return -1;
    const size_t nts = at.nts;
    if (nts == npos) return -1;
    size_t value = nts + 4;
    while (value < msg.size() && (msg[value] == ' ' || msg[value] == '\t')) ++value;
    const sv rest = msg.substr(value);
    if (StartsWith(rest, "ssdp:alive")) return kDeviceTypeAlive;
    if (StartsWith(rest, "ssdp:byebye")) return kDeviceTypeGoodbye;
    return kDeviceTypeNone;
}

}  // namespace

bool ParseSsdpMessage(const char* data, size_t len, std::string_view fromIP, deviceinfo& out,
                      std::string_view* elsewhere) {
    if (!IsPossibleDeviceAddress(fromIP)) return false;
    const sv msg(data, strnlen(data, len));
    if (msg.find("YORA") == npos) return false;

    // Every reason to drop is checked before `out` is touched, so the record
    // is filled in place.
    const HeaderIndex at(msg);
    sv host;
    if (at.location != npos && !LocationHost(msg, at.location, host)) return false;
    if (at.usn == npos || at.uuid == npos || at.idEnd == npos) return false;
    const int kind = MessageKind(msg, at);
    if (kind < 0) return false;

    // The record's address is always the sender's: a LOCATION naming another
    // host would let any host take over that host's row (and its goodbye).
    if (elsewhere != nullptr) *elsewhere = host != fromIP ? host : sv();
    out.clear();
    Store(out.ip, fromIP);
    Store(out.id, Between(msg, at.uuid + 5, at.idEnd));
    ParseServer(msg, at, out);
    out.type = kind;
    return true;
}
