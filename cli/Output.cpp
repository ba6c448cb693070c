/*
 * Turns device records, whose text sits in fixed-size char fields, into output: escaped terminal
 * text, an aligned table, a key=value line or JSON. TerminalText keeps printable ASCII and
 * well-formed UTF-8 and writes every other byte as \xHH. Table and Line build on that escaped
 * text, and Table pads its columns by DisplayWidth. ToJson copies the fields unescaped, and Dump
 * leaves the escaping to the JSON library.
 */
#include "Output.h"

#include <algorithm>
#include <cstring>

namespace cli {
namespace {

// Length of the valid UTF-8 sequence at `s` (at most `n` bytes), or 0. C1
// controls (U+0080..U+009F) count as invalid: terminals act on them.
size_t Utf8Sequence(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    size_t len = 0;
    uint32_t cp = 0;
    // C0 and C1 leads could only start overlong two-byte forms, and leads above F4 only code
    // points past U+10FFFF, so all of them fall through to 0.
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
    // A sequence cut off by the end of the field is not valid and is escaped byte by byte.
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms and surrogates: for example E0 80 80 decodes to 0, which is
    // below minimum[3] = 0x800.
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // For example C2 85 decodes to 0x85 and returns 0, so the caller writes \xc2; then 0x85, which
    // is no lead byte, becomes \x85.
    if (cp >= 0x80 && cp <= 0x9F) return 0;
    return len;
}

std::string Hex(unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

}  // namespace

std::string TerminalText(const char* field, size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(field);
    // strnlen stops at the first NUL or at `size`, so a field that fills its array with no
    // terminator is never read past its end.
    const size_t n = strnlen(field, size);
    std::string out;
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // A backslash is escaped too, so any \x in the output always comes from an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x80) {
            const size_t len = Utf8Sequence(s + i, n - i);
            if (len == 0) {
                out += Hex(c);
                ++i;
            } else {
                out.append(field + i, len);
                i += len;
            }
        } else {
            out += Hex(c);
            ++i;
        }
    }
    return out;
}

size_t DisplayWidth(const std::string& text) {
    // This counts every byte that is not a continuation byte (10xxxxxx), which gives one column
    // per code point.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Table(const std::vector<deviceinfo>& devices) {
    std::vector<std::vector<std::string>> rows = {{"HOST", "IP", "PRODUCT", "VENDOR", "VERSION"}};
    for (const deviceinfo& d : devices) {
        rows.push_back({TerminalText(d.host), TerminalText(d.ip), TerminalText(d.product),
                        TerminalText(d.factory), TerminalText(d.version)});
    }
    std::vector<size_t> width(5, 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The column width is the column's widest cell, so this never underflows. A 3-wide
            // cell in a 7-wide column gets 4 + 2 spaces, and the last cell gets no padding.
            if (c + 1 < row.size()) line += std::string(width[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

nlohmann::json ToJson(const deviceinfo& d) {
    // The fields are copied unescaped, up to the first NUL or all 32 bytes.
    auto text = [](const char(&field)[32]) { return std::string(field, strnlen(field, 32)); };
    return {{"id", text(d.id)},           {"ip", text(d.ip)},       {"host", text(d.host)},
            {"product", text(d.product)}, {"extra", text(d.extra)}, {"version", text(d.version)},
            {"factory", text(d.factory)}, {"type", d.type}};
}

std::string Dump(const nlohmann::json& value, int indent) {
    // Invalid UTF-8 becomes U+FFFD rather than making dump throw.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Line(const deviceinfo& d) {
    return "host=" + TerminalText(d.host) + " ip=" + TerminalText(d.ip) +
           " product=" + TerminalText(d.product) + " vendor=" + TerminalText(d.factory) +
           " version=" + TerminalText(d.version) + " id=" + TerminalText(d.id) +
           " type=" + std::to_string(d.type);
}

}  // namespace cli
