// WS-Discovery (the 2005/04 protocol Windows and wsdd speak) without
// sockets: the pure parse of the SOAP messages a search hears (Hello, Bye,
// ProbeMatches, ResolveMatches), so that tests and the fuzz target drive it
// with bytes alone.
//
// The XML goes through pugixml, which expands no entity but the five
// predefined ones and loads nothing; a document with a DOCTYPE is refused
// outright. Prefixes are resolved through the document's own xmlns
// declarations, so that Types are compared by namespace, whatever prefix a
// sender chose. Texts keep the bytes as received (untrusted: escape before
// showing). Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wsd {

constexpr size_t kMaxMessageBytes = 64 * 1024;

struct Message {
    enum class Kind { Hello, Bye, ProbeMatches, ResolveMatches };
    Kind kind;
    std::string messageId;  // wsa:MessageID: duplicates (sent twice or more) share it
    std::string relatesTo;  // wsa:RelatesTo: the Probe or Resolve it answers, "" if none
    // One per ProbeMatch / ResolveMatch (Hello and Bye: exactly one).
    struct Endpoint {
        std::string address;  // wsa:EndpointReference/wsa:Address, e.g. "urn:uuid:..."
        // Types as "{namespace}local", e.g.
        // "{http://schemas.microsoft.com/windows/pub/2005/07}Computer"
        std::vector<std::string> types;
        std::vector<std::string> xaddrs;  // transport addresses (wsdd sends none in ProbeMatches)
    };
    std::vector<Endpoint> endpoints;
};

// "{namespace}local" of the two types the search looks for.
extern const char* const kDeviceType;    // wsdp:Device (devprof)
extern const char* const kComputerType;  // pub:Computer

// Parses one datagram. Returns nullopt for anything that is not one of the
// four messages: not XML, a DOCTYPE, larger than kMaxMessageBytes, no
// Action of WS-Discovery 2005/04, or a message without its endpoint.
std::optional<Message> ParseMessage(const char* data, size_t len);

// True when the endpoint's types include pub:Computer (printers and scanners
// answer a probe too).
bool IsComputer(const Message::Endpoint& endpoint);

// What a host's metadata (the answer to a WS-Transfer Get) says of it; ""
// where it says nothing.
struct Metadata {
    std::string computer;   // pub:Computer's name part
    std::string workgroup;  // "NAME/Workgroup:WG"
    std::string domain;     // "NAME/Domain:D"
    std::string friendlyName, manufacturer, modelName;
    std::string presentationUrl;  // "" also when it was "(null)"
};

constexpr size_t kMaxMetadataBytes = 256 * 1024;
// Deeper documents are refused (no host's metadata nests this far).
constexpr int kMaxMetadataDepth = 64;

// Parses a metadata reply (a SOAP envelope; the elements are looked for by
// namespace wherever they are). Returns nullopt for anything that is not XML,
// has a DOCTYPE, is larger than kMaxMetadataBytes or deeper than
// kMaxMetadataDepth, or names neither a computer nor a friendly name.
std::optional<Metadata> ParseMetadata(const char* data, size_t len);

// pub:Computer's text: "NAME/Workgroup:WG", "NAME/Domain:D" or
// "NAME\NotJoined" (both '/' and '\' occur as the separator).
void SplitComputer(const std::string& text, Metadata& out);

// The messages a search sends, with this wsa:MessageID ("urn:uuid:...").
// Probe: Types exactly "wsdp:Device" (wsdd answers nothing else).
std::string ProbeMessage(const std::string& messageId);
// Resolve: asks the endpoint `address` for its transport addresses.
std::string ResolveMessage(const std::string& messageId, const std::string& address);
// WS-Transfer Get to the endpoint `address` (POSTed to its XAddr).
std::string GetMessage(const std::string& messageId, const std::string& address);

}  // namespace wsd
