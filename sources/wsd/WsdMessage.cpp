/*
 * Reads and writes WS-Discovery SOAP messages. Elements are matched by namespace and local name,
 * resolving each prefix through the xmlns declarations on the element and its ancestors, so a
 * message matches whatever prefixes the sender chose. ParseMessage turns Hello, Bye, ProbeMatches
 * and ResolveMatches into endpoints with expanded "{namespace}local" types; ParseMetadata takes
 * the first of each metadata field found anywhere in the document. ProbeMessage, ResolveMessage
 * and GetMessage build envelopes with fixed prefixes through Envelope, escaping caller text with
 * XmlSafe first.
 */
#include "WsdMessage.h"

#include <pugixml.hpp>

#include "sources/xml/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>

namespace wsd {

// Written in the "{namespace}local" form that ReadEndpoint expands types into, so it can be
// compared as a plain string.
const char* const kDeviceType = "{http://schemas.xmlsoap.org/ws/2006/02/devprof}Device";
const char* const kComputerType = "{http://schemas.microsoft.com/windows/pub/2005/07}Computer";

namespace {

constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";

// The part after the first colon, or the whole name when unprefixed: "wsd:Types" gives "Types".
std::string_view LocalName(const char* qualified) {
    const char* colon = std::strchr(qualified, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(qualified);
}

// Empty when there is no colon, which NamespaceOf reads as the default namespace.
std::string_view Prefix(std::string_view qualified) {
    const size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// The namespace a prefix stands for at `node` ("" for none), by the xmlns
// declarations on the node and its ancestors.
std::string NamespaceOf(pugi::xml_node node, std::string_view prefix) {
    // The default namespace is declared by plain "xmlns", a prefix by "xmlns:prefix".
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent()) {
        // The nearest declaration wins, so a prefix redeclared on an inner element shadows the
        // outer one.
        if (const pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
    }
    // An undeclared prefix resolves to "", which matches none of the namespaces compared here.
    return "";
}

bool Is(pugi::xml_node node, std::string_view ns, std::string_view local) {
    // The type check comes first so text and comment nodes never match.
    return node.type() == pugi::node_element && LocalName(node.name()) == local &&
           NamespaceOf(node, Prefix(node.name())) == ns;
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view ns, std::string_view local) {
    for (pugi::xml_node c : parent.children()) {
        if (Is(c, ns, local)) return c;
    }
    // A null node when nothing matches; in pugixml a null node has no children and empty text, so
    // chained lookups on it give empty results.
    return {};
}

std::vector<std::string> Words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    // Splits on whitespace; empty text gives an empty list.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// One endpoint from a Hello, Bye, ProbeMatch or ResolveMatch element.
std::optional<Message::Endpoint> ReadEndpoint(pugi::xml_node match) {
    const pugi::xml_node reference = Child(match, kAddressing, "EndpointReference");
    const pugi::xml_node address = Child(reference, kAddressing, "Address");
    Message::Endpoint e;
    e.address = address.text().get();
    // A match with no EndpointReference or Address yields empty text and is rejected here.
    if (e.address.empty()) return std::nullopt;
    if (const pugi::xml_node types = Child(match, kDiscovery, "Types")) {
        for (const std::string& q : Words(types.text().get())) {
            const std::string_view prefix = Prefix(q);
            // Each name is expanded with its prefix resolved at the Types element; "wsdp:Device"
            // with wsdp bound to the devprof namespace becomes kDeviceType, and an unprefixed name
            // takes the default namespace, or "{}" with none declared.
            e.types.push_back("{" + NamespaceOf(types, prefix) + "}" +
                              std::string(prefix.empty() ? q : q.substr(prefix.size() + 1)));
        }
    }
    if (const pugi::xml_node xaddrs = Child(match, kDiscovery, "XAddrs")) {
        // Transport addresses, kept in the order given.
        e.xaddrs = Words(xaddrs.text().get());
    }
    return e;
}

}  // namespace

std::optional<Message> ParseMessage(const char* data, size_t len) {
    pugi::xml_document doc;
    // Size and nesting depth are limited while loading; anything beyond them, or malformed, gives
    // nullopt.
    if (!LoadUntrustedXml(doc, data, len, kMaxMessageBytes, kMaxMetadataDepth)) return std::nullopt;

    constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
    const pugi::xml_node envelope = doc.document_element();
    if (!Is(envelope, kSoap, "Envelope")) return std::nullopt;
    const pugi::xml_node header = Child(envelope, kSoap, "Header");
    const pugi::xml_node body = Child(envelope, kSoap, "Body");
    // A missing Header or Action gives an empty action, which the prefix check below rejects.
    const std::string action = Child(header, kAddressing, "Action").text().get();
    const std::string prefix = std::string(kDiscovery) + "/";
    if (action.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // The verb is what follows the discovery namespace and "/": an action ending
    // ".../discovery/Hello" gives "Hello".
    const std::string verb = action.substr(prefix.size());

    Message m;
    m.messageId = Child(header, kAddressing, "MessageID").text().get();
    m.relatesTo = Child(header, kAddressing, "RelatesTo").text().get();
    // A MessageID is required; RelatesTo may be empty.
    if (m.messageId.empty()) return std::nullopt;
    if (verb == "Hello" || verb == "Bye") {
        m.kind = verb == "Hello" ? Message::Kind::Hello : Message::Kind::Bye;
        // The body element is named like the verb and holds one endpoint; without an address the
        // whole message is rejected.
        const std::optional<Message::Endpoint> e = ReadEndpoint(Child(body, kDiscovery, verb));
        if (!e) return std::nullopt;
        m.endpoints.push_back(*e);
        return m;
    }
    const bool probe = verb == "ProbeMatches";
    // Probe and Resolve requests and every other verb are rejected.
    if (!probe && verb != "ResolveMatches") return std::nullopt;
    m.kind = probe ? Message::Kind::ProbeMatches : Message::Kind::ResolveMatches;
    const pugi::xml_node matches = Child(body, kDiscovery, verb);
    const std::string_view one = probe ? "ProbeMatch" : "ResolveMatch";
    for (pugi::xml_node match : matches.children()) {
        // Only ProbeMatch or ResolveMatch children count; a match without an address is skipped
        // and the others kept.
        if (!Is(match, kDiscovery, one)) continue;
        if (std::optional<Message::Endpoint> e = ReadEndpoint(match)) m.endpoints.push_back(*e);
    }
    // A match list with no usable endpoint gives nullopt.
    if (m.endpoints.empty()) return std::nullopt;
    return m;
}

bool IsComputer(const Message::Endpoint& endpoint) {
    // An exact string comparison against the expanded type list.
    return std::find(endpoint.types.begin(), endpoint.types.end(), kComputerType) !=
           endpoint.types.end();
}

namespace {

constexpr std::string_view kDevprof = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
constexpr std::string_view kPub = "http://schemas.microsoft.com/windows/pub/2005/07";

// The text of the first element `ns`:`local` in document order, trimmed.
std::string FirstText(const pugi::xml_document& doc, std::string_view ns, std::string_view local) {
    struct Finder : pugi::xml_tree_walker {
        std::string_view ns, local;
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override {
            if (!Is(node, ns, local)) return true;
            found = node;
            // Returning false stops the walk at the first hit in document order.
            return false;
        }
    } finder;
    finder.ns = ns;
    finder.local = local;
    const_cast<pugi::xml_document&>(doc).traverse(finder);
    std::string text = finder.found.text().get();
    // Trims spaces, tabs, CR and LF from both ends: "  NAS \n" gives "NAS"; a missing element
    // gives "".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    // The length is last minus first plus one, so a single-character text keeps its character.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Envelope(const std::string& to, const std::string& action, const std::string& messageId,
                     const std::string& body, const std::string& extraNs = "") {
    // `to`, `action` and `body` go in unescaped, and `extraNs` lands inside the Envelope start
    // tag, so it must begin with a space.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"" +
           extraNs + "><soap:Header><wsa:To>" + to + "</wsa:To><wsa:Action>" + action +
           "</wsa:Action><wsa:MessageID>" + messageId + "</wsa:MessageID>" +
           (to.rfind("urn:uuid:", 0) == 0
                ? "<wsa:ReplyTo><wsa:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/"
                  "role/anonymous</wsa:Address></wsa:ReplyTo>"
                : "") +
           "</soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// Only what an endpoint address may hold goes into our XML.
std::string XmlSafe(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters below 0x20 are dropped, tab and newline included; bytes from
                // 0x80 up pass through.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// The To of the multicast Probe and Resolve.
constexpr const char* kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";

}  // namespace

void SplitComputer(const std::string& text, Metadata& out) {
    // Either slash or backslash separates; with neither, the whole text is the computer name.
    const size_t separator = text.find_first_of("/\\");
    out.computer = text.substr(0, separator);
    if (separator == std::string::npos) return;
    const std::string rest = text.substr(separator + 1);
    // "Workgroup:" is 10 characters and "Domain:" 7: "PC1/Workgroup:HOME" gives computer "PC1" and
    // workgroup "HOME"; any other suffix sets neither.
    if (rest.rfind("Workgroup:", 0) == 0) out.workgroup = rest.substr(10);
    if (rest.rfind("Domain:", 0) == 0) out.domain = rest.substr(7);
}

std::optional<Metadata> ParseMetadata(const char* data, size_t len) {
    pugi::xml_document doc;
    if (!LoadUntrustedXml(doc, data, len, kMaxMetadataBytes, kMaxMetadataDepth)) {
        return std::nullopt;
    }
    Metadata m;
    SplitComputer(FirstText(doc, kPub, "Computer"), m);
    m.friendlyName = FirstText(doc, kDevprof, "FriendlyName");
    m.manufacturer = FirstText(doc, kDevprof, "Manufacturer");
    m.modelName = FirstText(doc, kDevprof, "ModelName");
    m.presentationUrl = FirstText(doc, kDevprof, "PresentationUrl");
    // The literal "(null)" is read as no presentation URL.
    if (m.presentationUrl == "(null)") m.presentationUrl.clear();
    // Metadata naming neither a computer nor a friendly name gives nullopt.
    if (m.computer.empty() && m.friendlyName.empty()) return std::nullopt;
    return m;
}

std::string ProbeMessage(const std::string& messageId) {
    // Asks for wsdp:Device, with the wsdp prefix declared through extraNs.
    return Envelope(kDiscoveryTo, std::string(kDiscovery) + "/Probe", XmlSafe(messageId),
                    "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe>",
                    " xmlns:wsdp=\"" + std::string(kDevprof) + "\"");
}

std::string ResolveMessage(const std::string& messageId, const std::string& address) {
    return Envelope(kDiscoveryTo, std::string(kDiscovery) + "/Resolve", XmlSafe(messageId),
                    "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + XmlSafe(address) +
                        "</wsa:Address></wsa:EndpointReference></wsd:Resolve>");
}

std::string GetMessage(const std::string& messageId, const std::string& address) {
    // Sent to the device's own address as To, which adds ReplyTo when it is a "urn:uuid:" address;
    // the body is empty.
    return Envelope(XmlSafe(address), "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get",
                    XmlSafe(messageId), "");
}

}  // namespace wsd
