// WS-Discovery messages as the protocol writes them: the four kinds a search
// hears, prefixes chosen freely by the sender, printers next to computers,
// and what must be refused (a DOCTYPE with entities, no MessageID, another
// protocol's Action, broken XML, too large).
#include <gtest/gtest.h>

#include <string>

#include "sources/wsd/WsdMessage.h"

namespace {

// An envelope with the usual prefixes; `p` names the discovery prefix.
std::string Envelope(const std::string& action, const std::string& body,
                     const std::string& messageId = "urn:uuid:11111111-2222-3333-4444-555555555555",
                     const std::string& p = "wsd") {
    // The discovery namespace is bound to prefix p. The wsa header always carries RelatesTo
    // urn:uuid:probe-1, and MessageID is left out when messageId is empty.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:" +
           p +
           "=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">"
           "<soap:Header>"
           "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           action + "</wsa:Action>" +
           (messageId.empty() ? "" : "<wsa:MessageID>" + messageId + "</wsa:MessageID>") +
           "<wsa:RelatesTo>urn:uuid:probe-1</wsa:RelatesTo>"
           "</soap:Header><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

std::string Match(const std::string& element, const std::string& types,
                  const std::string& xaddrs = "", const std::string& p = "wsd") {
    // Every endpoint has the same address. Types and XAddrs elements appear only when non-empty,
    // and MetadataVersion is always 1.
    return "<" + p + ":" + element +
           "><wsa:EndpointReference><wsa:Address>"
           "urn:uuid:aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee</wsa:Address></wsa:EndpointReference>" +
           (types.empty() ? "" : "<" + p + ":Types>" + types + "</" + p + ":Types>") +
           (xaddrs.empty() ? "" : "<" + p + ":XAddrs>" + xaddrs + "</" + p + ":XAddrs>") + "<" + p +
           ":MetadataVersion>1</" + p + ":MetadataVersion></" + p + ":" + element + ">";
}

TEST(WsdMessage, TheFourKindsASearchHears) {
    const std::string computer = "wsdp:Device pub:Computer";
    const struct {
        const char* what;
        std::string xml;
        wsd::Message::Kind kind;
        bool isComputer;
        // The first row has Types but no XAddrs; only the resolve match and the printer carry one.
        const char* xaddr;  // first XAddr, "" for none
    } rows[] = {
        {"probe match without XAddrs",
         Envelope("ProbeMatches",
                  "<wsd:ProbeMatches>" + Match("ProbeMatch", computer) + "</wsd:ProbeMatches>"),
         wsd::Message::Kind::ProbeMatches, true, ""},
        {"resolve match with its XAddr",
         Envelope("ResolveMatches",
                  "<wsd:ResolveMatches>" +
                      Match("ResolveMatch", computer,
                            "http://198.51.100.40:5357/aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee") +
                      "</wsd:ResolveMatches>"),
         wsd::Message::Kind::ResolveMatches, true,
         "http://198.51.100.40:5357/aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"},
        {"hello", Envelope("Hello", Match("Hello", computer)), wsd::Message::Kind::Hello, true, ""},
        {"bye (no types)", Envelope("Bye", Match("Bye", "")), wsd::Message::Kind::Bye, false, ""},
        {"a printer's probe match",
         Envelope("ProbeMatches", "<wsd:ProbeMatches>" +
                                      Match("ProbeMatch", "wsdp:Device print:PrintDeviceType",
                                            "http://198.51.100.77:80/wsd") +
                                      "</wsd:ProbeMatches>"),
         wsd::Message::Kind::ProbeMatches, false, "http://198.51.100.77:80/wsd"},
        {"other prefixes, same namespaces",
         Envelope("Hello", Match("Hello", computer, "", "d"),
                  "urn:uuid:11111111-2222-3333-4444-555555555555", "d"),
         wsd::Message::Kind::Hello, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row must parse, carry the envelope's MessageID and RelatesTo, and hold exactly one
        // endpoint with the fixed address.
        const auto m = wsd::ParseMessage(row.xml.data(), row.xml.size());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, row.kind);
        EXPECT_EQ(m->messageId, "urn:uuid:11111111-2222-3333-4444-555555555555");
        EXPECT_EQ(m->relatesTo, "urn:uuid:probe-1");
        ASSERT_EQ(m->endpoints.size(), 1u);
        EXPECT_EQ(m->endpoints[0].address, "urn:uuid:aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
        EXPECT_EQ(wsd::IsComputer(m->endpoints[0]), row.isComputer);
        // An endpoint without XAddrs compares as "", the rows' sign for none.
        EXPECT_EQ(m->endpoints[0].xaddrs.empty() ? "" : m->endpoints[0].xaddrs[0], row.xaddr);
    }
}

TEST(WsdMessage, TypesAreComparedByNamespaceNotByPrefix) {
    // "pub" bound to another namespace is not Computer; "x" bound to pub's is.
    std::string faked = Envelope("Hello", Match("Hello", "pub:Computer"));
    // 48 is the length of the pub namespace URI, so the replace rebinds pub to an unrelated
    // namespace while pub:Computer stays in the text.
    faked.replace(faked.find("http://schemas.microsoft.com/windows/pub/2005/07"), 48,
                  "http://example.invalid/not-the-pub-namespace-at-all");
    const auto m = wsd::ParseMessage(faked.data(), faked.size());
    ASSERT_TRUE(m);
    EXPECT_FALSE(wsd::IsComputer(m->endpoints[0]));

    std::string other = Envelope("Hello", Match("Hello", "x:Computer"));
    // The 10-character "xmlns:pub=" becomes "xmlns:x=", binding x to pub's namespace so x:Computer
    // names the same type.
    other.replace(other.find("xmlns:pub="), 10, "xmlns:x=");
    const auto n = wsd::ParseMessage(other.data(), other.size());
    ASSERT_TRUE(n);
    EXPECT_TRUE(wsd::IsComputer(n->endpoints[0]));
}

TEST(WsdMessage, WhatIsRefused) {
    const std::string hello = Envelope("Hello", Match("Hello", "wsdp:Device pub:Computer"));
    std::string doctype = hello;
    // A DOCTYPE whose entity b expands to five copies of a, inserted before the envelope of an
    // otherwise valid Hello.
    doctype.insert(doctype.find("<soap:Envelope"),
                   "<!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>");
    std::string probe = hello;
    // The 15 characters "discovery/Hello" become "discovery/Probe", so the Action says Probe while
    // the body stays a Hello.
    probe.replace(probe.find("discovery/Hello"), 15, "discovery/Probe");
    const struct {
        const char* what;
        std::string xml;
    } rows[] = {
        {"a DOCTYPE with nested entities", doctype},
        {"no MessageID", Envelope("Hello", Match("Hello", "pub:Computer"), "")},
        {"another protocol's action",
         Envelope("Hello", Match("Hello", "pub:Computer"))
             .replace(hello.find("2005/04/discovery/Hello"), 23, "2009/01/discovery/Hello")},
        {"a probe (ours, looped back)", probe},
        {"a match without its address",
         Envelope("ProbeMatches",
                  "<wsd:ProbeMatches><wsd:ProbeMatch><wsd:Types>pub:Computer"
                  "</wsd:Types></wsd:ProbeMatch></wsd:ProbeMatches>")},
        {"not XML", "M-SEARCH * HTTP/1.1\r\n\r\n"},
        {"cut in the middle", hello.substr(0, hello.size() / 2)},
        {"not SOAP", "<a><b/></a>"},
        {"too large", hello + std::string(wsd::kMaxMessageBytes, ' ')},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(wsd::ParseMessage(row.xml.data(), row.xml.size())) << row.what;
    }
    // The unaltered Hello parses, so each refusal above comes from its one change.
    EXPECT_TRUE(wsd::ParseMessage(hello.data(), hello.size())) << "the message they came from";
}

// A metadata reply of the shape wsdd and Windows send: the device, the
// model and the hosted computer in sections of their own.
std::string Metadata(const std::string& computer, const std::string& presentation = "",
                     const std::string& friendly = "WSD Device FILER") {
    // The computer goes inside p:Computer, left out when empty; PresentationUrl is written only
    // when given; the friendly name defaults to a fixed text.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
           "xmlns:dp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:p=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Body>"
           "<wsx:Metadata><wsx:MetadataSection><dp:ThisDevice><dp:FriendlyName>" +
           friendly +
           "</dp:FriendlyName></dp:ThisDevice></wsx:MetadataSection>"
           "<wsx:MetadataSection><dp:ThisModel><dp:Manufacturer>Acme</dp:Manufacturer>"
           "<dp:ModelName>F-2</dp:ModelName>" +
           (presentation.empty()
                ? ""
                : "<dp:PresentationUrl>" + presentation + "</dp:PresentationUrl>") +
           "</dp:ThisModel></wsx:MetadataSection><wsx:MetadataSection><dp:Relationship>"
           "<dp:Host><dp:Types>p:Computer</dp:Types>" +
           (computer.empty() ? "" : "<p:Computer>" + computer + "</p:Computer>") +
           "</dp:Host></dp:Relationship></wsx:MetadataSection></wsx:Metadata>"
           "</soap:Body></soap:Envelope>";
}

TEST(WsdMetadata, NameWorkgroupDomainAndModel) {
    const struct {
        std::string xml;
        // The computer text splits at "/" or "\\". A Workgroup: or Domain: suffix fills that
        // field, NotJoined fills neither, and a bare name has no suffix.
        const char *computer, *workgroup, *domain, *presentation;
    } rows[] = {
        {Metadata("FILER/Workgroup:OFFICE"), "FILER", "OFFICE", "", ""},
        {Metadata("PC1/Domain:corp.example"), "PC1", "", "corp.example", ""},
        {Metadata("LAPTOP\\NotJoined"), "LAPTOP", "", "", ""},
        {Metadata("LAPTOP/NotJoined"), "LAPTOP", "", "", ""},
        {Metadata("BARE"), "BARE", "", "", ""},
        {Metadata("FILER/Workgroup:OFFICE", "http://198.51.100.20:5000/"), "FILER", "OFFICE", "",
         "http://198.51.100.20:5000/"},
        {Metadata("FILER/Workgroup:OFFICE", "(null)"), "FILER", "OFFICE", "", ""},
        // No computer named: the friendly name still makes it a host.
        {Metadata(""), "", "", "", ""},
    };
    for (const auto& row : rows) {
        const auto m = wsd::ParseMetadata(row.xml.data(), row.xml.size());
        ASSERT_TRUE(m.has_value()) << row.xml;
        EXPECT_EQ(m->computer, row.computer);
        EXPECT_EQ(m->workgroup, row.workgroup);
        EXPECT_EQ(m->domain, row.domain);
        EXPECT_EQ(m->presentationUrl, row.presentation);
        // Every row shares the default friendly name and the model section's Acme and F-2, so
        // those come back unchanged.
        EXPECT_EQ(m->friendlyName, "WSD Device FILER");
        EXPECT_EQ(m->manufacturer, "Acme");
        EXPECT_EQ(m->modelName, "F-2");
    }
}

TEST(WsdMetadata, WhatIsRefused) {
    std::string doctype = Metadata("FILER/Workgroup:OFFICE");
    doctype.insert(doctype.find("<soap:Envelope"),
                   "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>");
    std::string open, close;
    // Ten thousand nested <b> elements, placed inside the computer text to test depth.
    for (int i = 0; i < 10000; ++i) {
        open += "<b>";
        close += "</b>";
    }
    const std::string nested = Metadata("FILER" + open + close);
    // Two levels of the same nesting parse, so the deep row below is refused for its depth rather
    // than for the markup itself.
    ASSERT_TRUE(wsd::ParseMetadata(Metadata("FILER<b><b></b></b>").data(),
                                   Metadata("FILER<b><b></b></b>").size()))
        << "a little nesting is well-formed and kept";
    const struct {
        const char* what;
        std::string xml;
    } rows[] = {
        {"a DOCTYPE with nested entities", doctype},
        {"nested ten thousand deep", nested},
        {"neither a computer nor a friendly name", Metadata("", "", "")},
        {"too large", Metadata("FILER") + std::string(wsd::kMaxMetadataBytes, ' ')},
        {"not XML", "HTTP/1.1 200 OK"},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(wsd::ParseMetadata(row.xml.data(), row.xml.size())) << row.what;
    }
}

// What a search sends parses as the protocol's own messages would: the
// Probe asks for wsdp:Device alone; an endpoint address with markup in it
// cannot break out of its element.
TEST(WsdMessage, WhatASearchSends) {
    const std::string probe = wsd::ProbeMessage("urn:uuid:1");
    // The Probe asks only for wsdp:Device and declares wsdp with the devprof namespace, so its
    // Types can resolve.
    EXPECT_NE(probe.find("<wsd:Types>wsdp:Device</wsd:Types>"), std::string::npos);
    EXPECT_NE(probe.find("xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""),
              std::string::npos);
    // The endpoint address carries closing and opening tags; the Resolve must escape them, so no
    // raw <y> appears.
    const std::string resolve = wsd::ResolveMessage("urn:uuid:2", "urn:uuid:x</wsa:Address><y>");
    EXPECT_EQ(resolve.find("<y>"), std::string::npos);
    EXPECT_NE(resolve.find("urn:uuid:x&lt;/wsa:Address&gt;&lt;y&gt;"), std::string::npos);
    const std::string get = wsd::GetMessage("urn:uuid:3", "urn:uuid:abc");
    // A Get is sent to the endpoint's own address, given as wsa:To, with a transfer Get action.
    EXPECT_NE(get.find("<wsa:To>urn:uuid:abc</wsa:To>"), std::string::npos);
    EXPECT_NE(get.find("transfer/Get</wsa:Action>"), std::string::npos);
}

}  // namespace
