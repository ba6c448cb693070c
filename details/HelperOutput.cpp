#include "HelperOutput.h"

#include <algorithm>
#include <vector>

namespace details {
namespace {

// The dialects a helper may name, newest first; anything else is dropped.
constexpr const char* kDialects[] = {"SMB3_11", "SMB3_02", "SMB3_00", "SMB2_10", "SMB2_02", "NT1"};

// A count above this is no box's: the line is ignored.
constexpr size_t kMaxCountDigits = 9;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field of an output line: the bytes the line format uses (controls, '%')
// written as %XX; the reader decodes and judges the rest.
std::string Encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// A field with its %XX escapes decoded; a '%' that starts no escape stays.
// Stops decoding once `maxBytes` plus one sequence is reached: the rest is
// cut anyway.
std::string Decode(std::string_view field, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < field.size() && out.size() <= maxBytes + 4; ++i) {
        if (field[i] == '%' && i + 2 < field.size() && HexValue(field[i + 1]) >= 0 &&
            HexValue(field[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(field[i + 1]) * 16 + HexValue(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return CutAtCharacter(std::move(out), maxBytes);
}

// A count of decimal digits only, not absurdly long; false otherwise.
bool ParseCount(std::string_view text, size_t& count) {
    if (text.empty() || text.size() > kMaxCountDigits) return false;
    count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
    // The third field (a comment) is the rest of the line, tabs and all.
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = fields.size() == 2 ? std::string_view::npos : line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace

std::string ShareLine(std::string_view name, std::string_view comment) {
    return "share\t" + Encode(CutAtCharacter(std::string(name), kMaxNameBytes)) + "\t" +
           Encode(CutAtCharacter(std::string(comment), kMaxCommentBytes)) + "\n";
}

std::string ListedLine(size_t count) {
    return "listed\t" + std::to_string(count) + "\n";
}

std::string CutAtCharacter(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Back over continuation bytes to the lead byte of the cut sequence
    // (at most three: a longer run is no UTF-8 and is cut where it is).
    for (size_t back = 0; back < 3 && end > 0; ++back) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
        --end;
    }
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = maxBytes;
    text.resize(end);
    return text;
}

finder::FileOffer ParseHelperOutput(std::string_view bytes) {
    finder::FileOffer offer;
    size_t shareLines = 0;  // every share line read, those past kMaxShares too
    bool ended = false;     // the listing's end came ("listed")
    size_t listed = 0;
    for (size_t start = 0; start < bytes.size();) {
        const size_t newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) break;  // a line cut off by the end
        const std::vector<std::string_view> f = Fields(bytes.substr(start, newline - start));
        start = newline + 1;
        if (f[0] == "share" && f.size() == 3) {
            offer.known = true;
            std::string name = Decode(f[1], kMaxNameBytes);
            if (name.empty()) continue;
            ++shareLines;
            if (offer.shares.size() >= kMaxShares) continue;
            offer.shares.push_back({std::move(name), Decode(f[2], kMaxCommentBytes)});
        } else if (f[0] == "listed" && f.size() == 1) {
            offer.known = ended = true;
        } else if (f[0] == "listed" && f.size() == 2 && ParseCount(f[1], listed)) {
            offer.known = ended = true;
        } else if (f[0] == "refused" && f.size() == 1) {
            offer.known = true;
            offer.refused = true;
        } else if (f[0] == "dialect" && f.size() == 2 && offer.dialect.empty()) {
            for (const char* d : kDialects) {
                if (f[1] == d) offer.dialect = d;
            }
        } else if (f[0] == "smb1" && f.size() == 2) {
            offer.probed = true;
            offer.smb1 = f[1] == "1";
        }
    }
    // A box that refused the listing showed nothing a guest may see.
    if (offer.refused) {
        offer.shares.clear();
        return offer;
    }
    offer.total = std::max(listed, shareLines);
    offer.truncated = offer.total > offer.shares.size() || (shareLines > 0 && !ended);
    return offer;
}

bool HelperFinished(std::string_view bytes) {
    return bytes.size() >= 5 && bytes.substr(bytes.size() - 5) == "done\n" &&
           (bytes.size() == 5 || bytes[bytes.size() - 6] == '\n');
}

}  // namespace details
