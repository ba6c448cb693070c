/*
 * Pure parsers and builders for SSDP datagrams and UPnP device descriptions. ParseAnnouncement
 * classifies a datagram by its first line, then reads its headers into an Announcement.
 * ParseDescription loads the XML through LoadUntrustedXml and walks root/device and its deviceList
 * children. Child and Text only match elements whose nearest prefix declaration names the device
 * namespace.
 */
#include "UpnpMessage.h"

#include <pugixml.hpp>

#include "sources/xml/UntrustedXml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace upnp {

namespace {

constexpr std::string_view kDeviceNs = "urn:schemas-upnp-org:device-1-0";

// Lowercases byte by byte through unsigned char, so bytes above 0x7F never reach tolower as
// negative values.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips '\r' only at the end, which removes the CR of a CRLF line split on '\n'.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// "max-age = 1800" anywhere in CACHE-CONTROL; the default when absent or
// out of range.
int MaxAge(std::string_view value) {
    // For example, "public, max-age = 1800" finds "max-age", skips the spaces and '=', and reads
    // 1800.
    const std::string lower = Lower(value);
    const size_t at = lower.find("max-age");
    if (at == std::string::npos) return kDefaultMaxAge;
    size_t i = at + 7;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '=')) ++i;
    long seconds = 0;
    size_t digits = 0;
    // At most seven digits are read, so the long stays at or below 9,999,999 however many digits
    // follow.
    while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])) != 0 &&
           digits < 7) {
        seconds = seconds * 10 + (lower[i++] - '0');
        ++digits;
    }
    // "max-age=0", a missing number and anything above one day all fall back to the default.
    if (digits == 0 || seconds < 1 || seconds > 86400) return kDefaultMaxAge;
    return static_cast<int>(seconds);
}

// Element children are looked for by local name within the device
// namespace, whatever prefix the document chose (most use none).
std::string_view LocalName(const char* qualified) {
    const char* colon = std::strchr(qualified, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(qualified);
}

// The nearest ancestor-or-self that declares this prefix (or the default namespace) decides, even
// when it names another namespace; with no declaration at all the element is not in the namespace.
bool InDeviceNs(pugi::xml_node node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) {
            return a.value() == kDeviceNs;
        }
    }
    return false;
}

// Returns the first matching element child, or an empty node, whose text reads as "", so a missing
// field becomes "".
pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node c : parent.children()) {
        if (c.type() == pugi::node_element && LocalName(c.name()) == local && InDeviceNs(c)) {
            return c;
        }
    }
    return {};
}

std::string Text(pugi::xml_node parent, std::string_view local) {
    return std::string(Trim(Child(parent, local).text().get()));
}

// The device and its embedded devices, depth first, up to kMaxDevices.
void Collect(pugi::xml_node device, std::vector<Device>& out) {
    // The size is checked before each push, so the list never exceeds kMaxDevices, and a subtree
    // past the cap is not visited.
    if (out.size() >= kMaxDevices) return;
    Device d;
    d.deviceType = Text(device, "deviceType");
    d.friendlyName = Text(device, "friendlyName");
    d.manufacturer = Text(device, "manufacturer");
    d.modelName = Text(device, "modelName");
    d.modelNumber = Text(device, "modelNumber");
    d.serialNumber = Text(device, "serialNumber");
    d.udn = Text(device, "UDN");
    d.presentationUrl = Text(device, "presentationURL");
    out.push_back(std::move(d));
    // The depth was checked: this recursion is bounded by it.
    for (pugi::xml_node child : Child(device, "deviceList").children()) {
        if (child.type() == pugi::node_element && LocalName(child.name()) == "device" &&
            InDeviceNs(child)) {
            Collect(child, out);
        }
    }
}

}  // namespace

std::string SearchRequest(int mx) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
           std::to_string(mx) + "\r\nST: upnp:rootdevice\r\n\r\n";
}

std::optional<Announcement> ParseAnnouncement(const char* data, size_t len) {
    if (data == nullptr || len == 0 || len > kMaxMessageBytes) return std::nullopt;
    std::string_view text(data, len);
    const size_t firstEnd = text.find('\n');
    // The first line is trimmed (dropping its CR) and lowercased, so "HTTP/1.1 200 OK" and "NOTIFY
    // * HTTP/1.1" match whatever their case.
    const std::string first = Lower(Trim(text.substr(0, firstEnd)));
    Announcement a;
    bool notify = false;
    // Any "http/1." status line with " 200" in it counts as a response.
    if (first.rfind("http/1.", 0) == 0 && first.find(" 200") != std::string::npos) {
        a.kind = Announcement::Kind::Response;
    } else if (first.rfind("notify * http/1.", 0) == 0) {
        // A NOTIFY's kind is decided after the headers, from NTS.
        notify = true;
    } else {
        return std::nullopt;
    }
    std::string nts;
    size_t at = firstEnd == std::string_view::npos ? text.size() : firstEnd + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        // Lines without a colon, the blank one ending the headers included, are skipped; a
        // repeated header overwrites the earlier value.
        if (colon == std::string_view::npos) continue;
        // Only the first colon splits, so a LOCATION URL keeps its own colons.
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "location") a.location = std::string(value);
        if (name == "usn") a.usn = std::string(value);
        if (name == "st" || name == "nt") a.type = std::string(value);
        if (name == "nts") nts = Lower(value);
        if (name == "cache-control") a.maxAge = MaxAge(value);
    }
    if (notify) {
        if (nts == "ssdp:alive") {
            a.kind = Announcement::Kind::Alive;
        } else if (nts == "ssdp:byebye") {
            a.kind = Announcement::Kind::ByeBye;
        } else {
            return std::nullopt;
        }
    }
    if (Lower(a.usn).rfind("uuid:", 0) != 0) return std::nullopt;
    // "uuid:abc::upnp:rootdevice" gives "uuid:abc"; a USN without "::" is taken whole.
    a.uuid = a.usn.substr(0, a.usn.find("::"));
    // Refuses a bare "uuid:" with nothing after it.
    if (a.uuid.size() <= 5) return std::nullopt;
    // Only a byebye may lack LOCATION.
    if (a.kind != Announcement::Kind::ByeBye && a.location.empty()) return std::nullopt;
    return a;
}

std::optional<Description> ParseDescription(const char* data, size_t len) {
    pugi::xml_document doc;
    if (!LoadUntrustedXml(doc, data, len, kMaxDescriptionBytes, kMaxDescriptionDepth)) {
        return std::nullopt;
    }
    const pugi::xml_node root = doc.document_element();
    if (LocalName(root.name()) != "root" || !InDeviceNs(root)) return std::nullopt;
    const pugi::xml_node device = Child(root, "device");
    if (!device) return std::nullopt;
    Description d;
    // URLBase is read from the root element, not from the device.
    d.urlBase = Text(root, "URLBase");
    Collect(device, d.devices);
    return d;
}

bool IsMediaServer(const std::string& deviceType) {
    // A case-sensitive prefix match, so any version number is accepted.
    return deviceType.rfind("urn:schemas-upnp-org:device:MediaServer:", 0) == 0;
}

}  // namespace upnp
