/*
 * Copies untrusted bytes for display: printable ASCII passes as is, a byte at 0x80 or above passes
 * only as part of a whole sequence that PrintableUtf8Length accepts, and every other byte becomes
 * a four-character "\xNN" escape of its own. PrintableUtf8Length decodes one sequence, then
 * rejects overlong forms, surrogates, values past U+10FFFF, C1 controls and the invisible
 * controls. ShortenForMessage and SafeField only trim their input before handing it to SafeText.
 */
#include "SafeText.h"

#include <cstdint>
#include <cstring>

bool IsReorderingControl(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

bool IsInvisibleControl(uint32_t cp) {
    return IsReorderingControl(cp) || (cp >= 0x200B && cp <= 0x200D) ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

size_t PrintableUtf8Length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto c = static_cast<unsigned char>(bytes[0]);
    size_t len;
    uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would
    // exceed U+10FFFF, so they fall to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is rejected, and each of its bytes is escaped.
    if (len > bytes.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, so that overlong form of NUL is
    // rejected.
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // Only two-byte sequences can get here with such a value: C2 85 decodes to 0x85 and is
    // escaped, while C2 A0 (U+00A0) passes.
    if (cp <= 0x9F) return 0;  // C1 controls: terminals act on them
    if (IsInvisibleControl(cp)) return 0;
    return len;
}

std::string SafeText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped as well, so an input holding "\x41" comes out as "\x5cx41" and
        // can never pass for an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // When the lead byte is rejected, only it is escaped here; the continuation bytes behind
        // it are not lead bytes, so each is escaped on its own turn.
        const size_t len = c >= 0x80 ? PrintableUtf8Length(bytes.substr(i)) : 0;
        if (len > 0) {
            out.append(bytes.data() + i, len);
            i += len;
            continue;
        }
        out += '\\';
        out += 'x';
        // High nibble, then low: ESC (0x1B) becomes "\x1b".
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
    }
    return out;
}

std::string ShortenForMessage(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return SafeText(text);
    size_t cut = maxBytes;
    // Not inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return SafeText(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string SafeField(const char* field, size_t size) {
    // strnlen stops at the first NUL or at `size`, so a field without a NUL gives exactly `size`
    // bytes.
    return SafeText(std::string_view(field, strnlen(field, size)));
}
