#include "SsdpMessage.h"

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

template <size_t N>
void Store(char (&field)[N], sv value) {
    CopyFieldText(field, N, value.data(), value.size(), kDeviceFieldChars);
}

// Searches `what` at or after `from`; a start past the end finds nothing.
size_t FindFrom(sv text, sv what, size_t from) {
    return from > text.size() ? npos : text.find(what, from);
}

size_t FindCharFrom(sv text, char what, size_t from) {
    return from > text.size() ? npos : text.find(what, from);
}

sv Between(sv text, size_t begin, size_t end) {
    return text.substr(begin, end - begin);
}

// Host of the URL on the LOCATION line. Only an IPv4 address is taken: the
// front end builds http:// and smb:// URLs from it.
bool LocationAddress(sv msg, size_t locationPos, sv fromIP, deviceinfo& out) {
    const size_t lineEnd = msg.find_first_of("\r\n", locationPos);
    const sv line = Between(msg, locationPos, lineEnd == npos ? msg.size() : lineEnd);
    const size_t slashes = line.find("//");
    if (slashes == npos) return false;
    const size_t hostBegin = slashes + 2;
    const size_t hostEnd = line.find_first_of(":/ \t", hostBegin);
    const sv host = Between(line, hostBegin, hostEnd == npos ? line.size() : hostEnd);
    // An address that cannot be a device (loopback, multicast, ...) counts as
    // no address: the sender's is used.
    Store(out.ip, IsPossibleDeviceAddress(host) ? host : fromIP);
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
void ParseServer(sv msg, deviceinfo& out) {
    const size_t server = msg.find("SERVER:");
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

bool ParseUsn(sv msg, deviceinfo& out) {
    const size_t usn = msg.find("USN:");
    if (usn == npos) return false;
    const size_t uuid = FindFrom(msg, "uuid:", usn);
    if (uuid == npos) return false;
    const size_t idBegin = uuid + 5;
    const size_t idEnd = FindFrom(msg, "::", idBegin);
    if (idEnd == npos) return false;
    Store(out.id, Between(msg, idBegin, idEnd));
    return true;
}

bool StartsWith(sv text, sv prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Message kind, or -1 to drop.
int MessageKind(sv msg) {
    if (StartsWith(msg, "HTTP")) return kDeviceTypeSearchAnswer;
    if (!StartsWith(msg, "NOTIFY")) return -1;
    if (msg.find("rootdevice") == npos) return -1;
    const size_t nts = msg.find("NTS:");
    if (nts == npos) return -1;
    size_t value = nts + 4;
    while (value < msg.size() && (msg[value] == ' ' || msg[value] == '\t')) ++value;
    const sv rest = msg.substr(value);
    if (StartsWith(rest, "ssdp:alive")) return kDeviceTypeAlive;
    if (StartsWith(rest, "ssdp:byebye")) return kDeviceTypeGoodbye;
    return kDeviceTypeNone;
}

}  // namespace

bool ParseSsdpMessage(const char* data, size_t len, std::string_view fromIP, deviceinfo& out) {
    if (!IsPossibleDeviceAddress(fromIP)) return false;
    const sv msg(data, strnlen(data, len));
    if (msg.find("YORA") == npos) return false;

    deviceinfo record;
    const size_t location = msg.find("LOCATION:");
    if (location == npos) {
        Store(record.ip, fromIP);
    } else if (!LocationAddress(msg, location, fromIP, record)) {
        return false;
    }
    ParseServer(msg, record);
    if (!ParseUsn(msg, record)) return false;
    const int kind = MessageKind(msg);
    if (kind < 0) return false;
    record.type = kind;
    out = record;
    return true;
}
