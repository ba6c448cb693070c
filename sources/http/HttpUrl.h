// The URLs that LAN hosts write, checked and resolved without a socket: a
// document's address from an announcement (only the announcing host's own),
// and the page a row opens (a presentation URL resolved by RFC 3986's rules,
// on the row's own address only, with nothing in it that could mislead where
// it is shown). Pure: tests and fuzzers drive it with strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// An http URL whose host is a dotted IPv4 address.
struct Url {
    std::string host;    // dotted IPv4, as written
    uint16_t port = 80;  // 80 when the URL names none
    std::string target;  // the path and query, "/" when empty
};

// Parses "http://A.B.C.D[:PORT][/PATH]" and returns it only when its host is
// exactly `sourceIp` (the address the URL came from): nullopt for another
// scheme, a name, another address, user info, a bad port, or a control
// character or blank anywhere. Pure.
std::optional<Url> ParseHttpUrl(std::string_view text, std::string_view sourceIp);

// The page a row opens: `reference` (a presentation URL as a host wrote it)
// resolved against `base` (the absolute http URL of the document it came
// from, or "") by RFC 3986's rules, dot segments included. Returned only
// when the result is http or https whose host is exactly `rowIp` (dotted,
// with an optional port), without user info, blanks or control characters:
// nullopt for javascript:, file:, another host, a name, or an empty
// reference. The result has a path ("/" when none) and no fragment; in its
// path and query the characters that could mislead where the URL is shown
// are percent-encoded (as UTF-8 bytes): C1 controls (U+0080-U+009F), the
// bidirectional controls and marks (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), and any byte that is not part of valid UTF-8. (C0 controls,
// DEL and blanks refuse the reference.) Pure.
std::optional<std::string> ResolvePage(std::string_view base, std::string_view reference,
                                       std::string_view rowIp);

}  // namespace http
