// UPnP (standard SSDP on 239.255.255.250:1900, and the device description)
// without sockets: the search request, the pure parse of what a search
// hears (M-SEARCH responses, ssdp:alive and ssdp:byebye NOTIFYs), and the
// pure parse of a description document, so that tests and the fuzz target
// drive them with bytes alone.
//
// The description goes through pugixml, which expands no entity but the
// five predefined ones and loads nothing; a document with a DOCTYPE, or
// nested deeper than kMaxDescriptionDepth, is refused. Texts keep the bytes
// as received (untrusted: escape before showing). Pure functions, callable
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace upnp {

constexpr unsigned short kPort = 1900;
constexpr const char* kGroup = "239.255.255.250";
constexpr size_t kMaxMessageBytes = 8 * 1024;
constexpr size_t kMaxDescriptionBytes = 256 * 1024;
constexpr int kMaxDescriptionDepth = 64;
constexpr size_t kMaxDevices = 64;  // root and embedded devices kept of one description
constexpr int kDefaultMaxAge = 1800;

// The M-SEARCH for root devices: MAN with its quotes and an MX, as
// servers such as minidlna require.
std::string SearchRequest(int mx);

// What one datagram says.
struct Announcement {
    enum class Kind { Response, Alive, ByeBye };
    Kind kind;
    std::string location;         // LOCATION ("" for a byebye)
    std::string usn;              // USN, e.g. "uuid:...::upnp:rootdevice"
    std::string uuid;             // the "uuid:..." part of USN
    std::string type;             // ST (a response) or NT (a NOTIFY)
    int maxAge = kDefaultMaxAge;  // CACHE-CONTROL max-age, in seconds (1 to 86,400)
};

// Parses one datagram: an "HTTP/1.1 200" response or a "NOTIFY *" with NTS
// ssdp:alive or ssdp:byebye. Header names are matched without regard to
// case, at the start of a line. Returns nullopt for anything else (an
// M-SEARCH, a response or alive without LOCATION, no USN uuid, larger than
// kMaxMessageBytes).
std::optional<Announcement> ParseAnnouncement(const char* data, size_t len);

// One device of a description (the root or an embedded one).
struct Device {
    std::string deviceType, friendlyName, manufacturer, modelName, modelNumber, serialNumber;
    std::string udn, presentationUrl;
};

struct Description {
    std::string urlBase;          // URLBase, "" when none
    std::vector<Device> devices;  // the root first, then embedded ones in document order
};

// Parses a description document (root/device, device/deviceList/device...,
// namespace urn:schemas-upnp-org:device-1-0). Returns nullopt for anything
// that is not one (no root device), has a DOCTYPE, is too large or too deep.
std::optional<Description> ParseDescription(const char* data, size_t len);

// True for urn:schemas-upnp-org:device:MediaServer:N.
bool IsMediaServer(const std::string& deviceType);

}  // namespace upnp
