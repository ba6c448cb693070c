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

}  // namespace wsd
