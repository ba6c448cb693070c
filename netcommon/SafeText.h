// The one escaping rule for text that came from the network.
//
// Anything a device sends (ids, host names, vendors, products, whole
// datagrams) is untrusted. Wherever such text leaves the process for a
// person to read (the diagnostic log and its console copy, the registry's
// report line, the window's diagnostic lines, the terminal front end) it goes
// through SafeText first, so that no device can move a cursor, retitle a
// terminal or hide a line. The records themselves keep the bytes as received.
//
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// `bytes` with every byte that a terminal could act on shown as a "\xNN"
// escape (lower-case hex): C0 controls, DEL, C1 controls (also when they
// arrive UTF-8-encoded as U+0080..U+009F, each byte escaped), the backslash
// itself (so that an escape can never be forged), the invisible characters
// (IsInvisibleControl, each byte escaped), and every byte that is not part of
// a valid UTF-8 sequence (overlong forms, surrogates and code points above
// U+10FFFF included). Printable ASCII and other valid UTF-8 pass unchanged.
std::string SafeText(std::string_view bytes);

// True for the bidirectional controls and marks, which a terminal obeys
// without showing them, so that a device name could make a line read
// otherwise than it is: U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069.
bool IsReorderingControl(uint32_t codePoint);

// True for the reordering controls and the other characters that take no
// room and show nothing, so that two names that differ by them look the same
// ("Backup" and "Back<U+200B>up") or a name seems empty: the zero-width
// space, non-joiner and joiner (U+200B..U+200D), the word joiner and the
// invisible operators (U+2060..U+2064), and the zero-width no-break space or
// byte order mark (U+FEFF). The joiners' rare legitimate uses (in some
// scripts, in emoji sequences) show escaped too: a name is never hidden.
bool IsInvisibleControl(uint32_t codePoint);

// User input echoed in a message: escaped like SafeText and, past `maxBytes`,
// cut at a character boundary and marked with "..." and the whole length.
std::string ShortenForMessage(std::string_view text, size_t maxBytes = 200);

// A record field: the text up to its first NUL, at most `size` bytes.
std::string SafeField(const char* field, size_t size = 32);

// Length of the valid UTF-8 sequence of a printable code point (U+00A0 and
// above) that starts `bytes`, or 0 when there is none.
size_t PrintableUtf8Length(std::string_view bytes);
