#include "HelperOutput.h"

#include <vector>

namespace details {
namespace {

// The dialects a helper may name, newest first; anything else is dropped.
constexpr const char* kDialects[] = {"SMB3_11", "SMB3_02", "SMB3_00", "SMB2_10", "SMB2_02", "NT1"};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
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
    for (size_t start = 0; start < bytes.size();) {
        const size_t newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) break;  // a line cut off by the end
        const std::vector<std::string_view> f = Fields(bytes.substr(start, newline - start));
        start = newline + 1;
        if (f[0] == "share" && f.size() == 3) {
            offer.known = true;
            if (offer.shares.size() >= kMaxShares) continue;
            std::string name = Decode(f[1], kMaxNameBytes);
            if (name.empty()) continue;
            offer.shares.push_back({std::move(name), Decode(f[2], kMaxCommentBytes)});
        } else if (f[0] == "listed" && f.size() == 1) {
            offer.known = true;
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
    if (offer.refused) offer.shares.clear();
    return offer;
}

bool HelperFinished(std::string_view bytes) {
    return bytes.size() >= 5 && bytes.substr(bytes.size() - 5) == "done\n" &&
           (bytes.size() == 5 || bytes[bytes.size() - 6] == '\n');
}

}  // namespace details
