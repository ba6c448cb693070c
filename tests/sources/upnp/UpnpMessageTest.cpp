// Standard SSDP datagrams and UPnP descriptions as devices write them:
// responses and NOTIFYs (header case as it comes), a media server at the
// root or embedded, a router, and what must be refused.
#include <gtest/gtest.h>

#include <string>

#include "sources/upnp/UpnpMessage.h"

namespace {

using upnp::Announcement;

// Each row pairs a datagram with the kind, LOCATION, uuid and max-age that ParseAnnouncement must
// return. The uuid is the USN up to its "::", header names match in any case, and both CRLF and
// bare LF line ends are accepted.
TEST(UpnpAnnouncement, ResponsesAndNotifies) {
    const struct {
        const char* what;
        std::string text;
        Announcement::Kind kind;
        const char *location, *uuid;
        int maxAge;
    } rows[] = {
        {"a response as minidlna writes it",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1810\r\nDATE: x\r\nST: upnp:rootdevice\r\n"
         "USN: uuid:4d696e69-444c-164e-9d41-0242c0a80101::upnp:rootdevice\r\nEXT:\r\n"
         "SERVER: Debian DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\n"
         "LOCATION: http://198.51.100.40:8200/rootDesc.xml\r\nContent-Length: 0\r\n\r\n",
         Announcement::Kind::Response, "http://198.51.100.40:8200/rootDesc.xml",
         "uuid:4d696e69-444c-164e-9d41-0242c0a80101", 1810},
        {"an alive, headers in lower case, max-age with blanks",
         "NOTIFY * HTTP/1.1\r\nhost: 239.255.255.250:1900\r\ncache-control: max-age = 60\r\n"
         "location: http://198.51.100.41/desc.xml\r\nnt: urn:schemas-upnp-org:device:MediaServer:1"
         "\r\nnts: ssdp:alive\r\nusn: uuid:abc::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n",
         Announcement::Kind::Alive, "http://198.51.100.41/desc.xml", "uuid:abc", 60},
        {"a byebye (no LOCATION needed)",
         "NOTIFY * HTTP/1.1\nNT: upnp:rootdevice\nNTS: ssdp:byebye\nUSN: "
         "uuid:abc::upnp:rootdevice\n\n",
         Announcement::Kind::ByeBye, "", "uuid:abc", upnp::kDefaultMaxAge},
        {"a max-age out of range takes the default",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=99999999\r\nUSN: uuid:x\r\nLOCATION: "
         "http://198.51.100.42/\r\n\r\n",
         Announcement::Kind::Response, "http://198.51.100.42/", "uuid:x", upnp::kDefaultMaxAge},
    };
    // ASSERT_TRUE ends the test at the first row that fails to parse, so later rows go unchecked
    // in that run.
    for (const auto& row : rows) {
        const auto a = upnp::ParseAnnouncement(row.text.data(), row.text.size());
        ASSERT_TRUE(a.has_value()) << row.what;
        EXPECT_EQ(a->kind, row.kind) << row.what;
        EXPECT_EQ(a->location, row.location) << row.what;
        EXPECT_EQ(a->uuid, row.uuid) << row.what;
        EXPECT_EQ(a->maxAge, row.maxAge) << row.what;
    }
}

// LOCATION is required for responses and alives but not for byebyes. In "uuid:::x" the text
// between "uuid:" and "::" is empty. ssdp:update and a 404 status are refused even when USN and
// LOCATION are present.
TEST(UpnpAnnouncement, WhatIsRefused) {
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"an M-SEARCH (ours, or another finder's)", upnp::SearchRequest(1)},
        {"a response without LOCATION", "HTTP/1.1 200 OK\r\nUSN: uuid:x\r\n\r\n"},
        {"an alive without LOCATION",
         "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN: uuid:x\r\n\r\n"},
        {"no USN", "HTTP/1.1 200 OK\r\nLOCATION: http://198.51.100.40/\r\n\r\n"},
        {"a USN that is no uuid", "HTTP/1.1 200 OK\r\nUSN: x\r\nLOCATION: http://1.2.3.4/\r\n\r\n"},
        {"an empty uuid", "HTTP/1.1 200 OK\r\nUSN: uuid:::x\r\nLOCATION: http://1.2.3.4/\r\n\r\n"},
        {"another NTS",
         "NOTIFY * HTTP/1.1\r\nNTS: ssdp:update\r\nUSN: uuid:x\r\nLOCATION: a\r\n\r\n"},
        {"an error status", "HTTP/1.1 404 Not Found\r\nUSN: uuid:x\r\nLOCATION: a\r\n\r\n"},
        {"too large",
         "HTTP/1.1 200 OK\r\nUSN: uuid:x\r\nLOCATION: a\r\n" + std::string(9000, 'x') + "\r\n\r\n"},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(upnp::ParseAnnouncement(row.text.data(), row.text.size())) << row.what;
    }
    // With argument 1 the M-SEARCH carries MX: 1 and targets upnp:rootdevice at the SSDP multicast
    // address and port.
    const std::string request = upnp::SearchRequest(1);
    EXPECT_NE(request.find("MAN: \"ssdp:discover\"\r\n"), std::string::npos);
    EXPECT_NE(request.find("MX: 1\r\n"), std::string::npos);
    EXPECT_NE(request.find("ST: upnp:rootdevice\r\n"), std::string::npos);
    EXPECT_NE(request.find("HOST: 239.255.255.250:1900\r\n"), std::string::npos);
}

// Builds a device element whose model, serial and UDN come from name (for "Media": M-Media,
// SN-Media, uuid:Media). presentationURL, and a deviceList around inner, appear only when given
// non-empty.
std::string Device(const std::string& type, const std::string& name,
                   const std::string& presentation = "", const std::string& inner = "") {
    return "<device><deviceType>" + type + "</deviceType><friendlyName>" + name +
           "</friendlyName><manufacturer>Acme</manufacturer><modelName>M-" + name +
           "</modelName><modelNumber>7</modelNumber><serialNumber>SN-" + name +
           "</serialNumber><UDN>uuid:" + name + "</UDN>" +
           (presentation.empty() ? "" : "<presentationURL>" + presentation + "</presentationURL>") +
           (inner.empty() ? "" : "<deviceList>" + inner + "</deviceList>") + "</device>";
}

// Wraps a device in a root element in the UPnP device namespace, with specVersion 1.0 and, when
// urlBase is non-empty, a URLBase ahead of the device.
std::string Root(const std::string& device, const std::string& urlBase = "") {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion>" +
           (urlBase.empty() ? "" : "<URLBase>" + urlBase + "</URLBase>") + device + "</root>";
}

const std::string kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
const std::string kGateway = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

TEST(UpnpDescription, RootAndEmbeddedDevices) {
    // Both Root(...) temporaries live until the call returns, and since they are equal, the size
    // matches the data pointer.
    const auto media =
        upnp::ParseDescription(Root(Device(kMediaServer, "Media", "/admin/")).data(),
                               Root(Device(kMediaServer, "Media", "/admin/")).size());
    ASSERT_TRUE(media.has_value());
    ASSERT_EQ(media->devices.size(), 1u);
    const upnp::Device& d = media->devices.front();
    EXPECT_TRUE(upnp::IsMediaServer(d.deviceType));
    EXPECT_EQ(d.friendlyName, "Media");
    EXPECT_EQ(d.modelName, "M-Media");
    EXPECT_EQ(d.serialNumber, "SN-Media");
    EXPECT_EQ(d.udn, "uuid:Media");
    EXPECT_EQ(d.presentationUrl, "/admin/");
    // The document has no URLBase element, so urlBase stays empty.
    EXPECT_EQ(media->urlBase, "");

    // A NAS whose root is a basic device with the media server inside, and
    // a URLBase; prefixed elements count by their namespace.
    const std::string nested =
        Root(Device("urn:schemas-upnp-org:device:Basic:1", "NAS", "http://198.51.100.40:5000/",
                    Device("urn:example:device:Other:1", "Other") + Device(kMediaServer, "Inner")),
             "http://198.51.100.40:8200/");
    const auto nas = upnp::ParseDescription(nested.data(), nested.size());
    ASSERT_TRUE(nas.has_value());
    // Devices come out in document order, root first and then the embedded ones, so Other is at
    // index 1 and Inner at index 2.
    ASSERT_EQ(nas->devices.size(), 3u);
    EXPECT_EQ(nas->devices[0].friendlyName, "NAS");
    EXPECT_EQ(nas->devices[2].friendlyName, "Inner");
    EXPECT_TRUE(upnp::IsMediaServer(nas->devices[2].deviceType));
    EXPECT_EQ(nas->urlBase, "http://198.51.100.40:8200/");

    std::string prefixed = Root(Device(kGateway, "Router"));
    // Replacing the 12 characters "<root xmlns=" binds the prefix u to the UPnP namespace instead
    // of making it the default.
    prefixed.replace(prefixed.find("<root xmlns="), 12, "<u:root xmlns:u=");
    // Only these four elements get the u: prefix. The match includes '>', so "<device>" never
    // matches "<deviceType>", and the opening root tag, already prefixed above, is not found
    // again.
    for (const char* tag : {"device>", "deviceType>", "friendlyName>", "root>"}) {
        // After each insert the search resumes at the same '<', where the now-prefixed tag no
        // longer matches, so the loop moves on and ends.
        for (size_t at = 0;
             (at = prefixed.find(std::string("<") + tag, at)) != std::string::npos;) {
            prefixed.insert(at + 1, "u:");
        }
        // Closing tags take the prefix after "</", two characters in.
        for (size_t at = 0;
             (at = prefixed.find(std::string("</") + tag, at)) != std::string::npos;) {
            prefixed.insert(at + 2, "u:");
        }
    }
    const auto router = upnp::ParseDescription(prefixed.data(), prefixed.size());
    // On failure, the rewritten document is printed.
    ASSERT_TRUE(router.has_value()) << prefixed;
    EXPECT_EQ(router->devices.front().friendlyName, "Router");
    EXPECT_FALSE(upnp::IsMediaServer(router->devices.front().deviceType));
}

TEST(UpnpDescription, WhatIsRefused) {
    // The DOCTYPE goes just before "<root", after the XML declaration, and entity b refers to
    // entity a six times.
    std::string doctype = Root(Device(kMediaServer, "Media"));
    doctype.insert(doctype.find("<root"),
                   "<!DOCTYPE r [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>");
    std::string deep;
    // Each pass wraps the previous string as the deviceList of a new device, so D69 is outermost
    // and D0 sits 70 levels down.
    for (int i = 0; i < 70; ++i) deep = Device(kMediaServer, "D" + std::to_string(i), "", deep);
    const struct {
        const char* what;
        std::string xml;
    } rows[] = {
        {"a DOCTYPE with nested entities", doctype},
        {"embedded seventy deep", Root(deep)},
        {"no root device", Root("")},
        {"another namespace",
         "<root xmlns=\"urn:example\">" + Device(kMediaServer, "Media") + "</root>"},
        {"not a root", "<device>" + Device(kMediaServer, "Media") + "</device>"},
        {"too large",
         Root(Device(kMediaServer, "Media")) + std::string(upnp::kMaxDescriptionBytes, ' ')},
        {"cut", Root(Device(kMediaServer, "Media")).substr(0, 120)},
        {"empty", ""},
    };
    // Every row must make ParseDescription return nothing. This covers a 120-character prefix, a
    // document longer than kMaxDescriptionBytes by its appended spaces, a root in another
    // namespace, a device as the document element, and a root with no device.
    for (const auto& row : rows) {
        EXPECT_FALSE(upnp::ParseDescription(row.xml.data(), row.xml.size())) << row.what;
    }
}

}  // namespace
