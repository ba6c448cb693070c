#include "Output.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "finder/SourceTable.h"
#include "known/State.h"
#include "netcommon/SafeText.h"

namespace cli {
namespace {

// The code point that starts `text` at `i` (valid UTF-8: the text is already
// escaped) and its length in bytes.
char32_t Decode(const std::string& text, size_t i, size_t& len) {
    const auto lead = static_cast<unsigned char>(text[i]);
    len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + len > text.size()) len = text.size() - i;
    char32_t cp = len == 1 ? lead : lead & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    return cp;
}

// Terminal cells of one code point, as the C library's wcwidth counts them
// in a UTF-8 locale whatever the user's locale is: 2 for East Asian wide
// characters, 0 for combining marks.
int Cells(char32_t cp) {
    static const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return 1;
    const locale_t previous = uselocale(utf8);
    const int cells = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return cells < 0 ? 1 : cells;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t cells = 0;
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        const char32_t cp = Decode(text, i, len);
        cells += cp < 0x80 ? 1 : static_cast<size_t>(Cells(cp));
    }
    return cells;
}

std::string FitCells(const std::string& text, size_t maxCells, const std::string& ellipsis) {
    if (DisplayWidth(text) <= maxCells) return text;
    const size_t room = DisplayWidth(ellipsis);
    if (maxCells < room) return ellipsis.substr(0, maxCells);
    size_t cells = 0;
    size_t end = 0;
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        const char32_t cp = Decode(text, i, len);
        const size_t w = cp < 0x80 ? 1 : static_cast<size_t>(Cells(cp));
        if (cells + w > maxCells - room) break;
        cells += w;
        end = i + len;
    }
    return text.substr(0, end) + ellipsis;
}

std::string Dump(const nlohmann::json& value, int indent) {
    const std::string text =
        value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump is valid UTF-8: every lead byte starts a whole sequence. The
    // C1 controls (U+0080..U+009F), which a terminal acts on, and the
    // invisible controls (reordering, zero-width, the byte order mark), which
    // it obeys or shows unseen, become \uXXXX escapes.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = 0;
        if (len == 2 || len == 3) {
            cp = lead & (len == 2 ? 0x1Fu : 0x0Fu);
            for (size_t k = 1; k < len && i + k < text.size(); ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            }
        }
        if ((len == 2 && cp <= 0x9F) || ((len == 2 || len == 3) && IsInvisibleControl(cp))) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

void WriteJsonList(std::FILE* out, const std::vector<Row>& rows, int indent) {
    const auto put = [out](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out);
    };
    if (rows.empty()) {
        put("[]\n");
        return;
    }
    // An element of a pretty array is its own dump indented one step: a
    // dump's only newlines are its own (a string's are escaped).
    const std::string step = indent < 0 ? "" : std::string(static_cast<size_t>(indent), ' ');
    const std::string nextLine = "\n" + step;
    put(indent < 0 ? "[" : "[" + nextLine);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string element = Dump(RowJson(rows[i]), indent);
        if (indent >= 0) {
            for (size_t at = element.find('\n'); at != std::string::npos;
                 at = element.find('\n', at + nextLine.size())) {
                element.replace(at, 1, nextLine);
            }
        }
        if (i + 1 < rows.size()) element += indent < 0 ? "," : "," + nextLine;
        put(element);
    }
    put(indent < 0 ? "]\n" : "\n]\n");
}

namespace {

nlohmann::json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

const char* TypeName(int type) {
    switch (type) {
        case 1:
            return "answer";
        case 2:
            return "alive";
        case 4:
            return "goodbye";
        default:
            return "none";
    }
}

// What the VENDOR column says of a row: the vendor, else the tag of the
// source that found the box first.
std::string VendorCell(const Row& row) {
    if (row.vendorRow) return row.vendor;
    const finder::SourceEntry* entry = finder::FindSource(row.source);
    return entry != nullptr ? entry->label : row.source;
}

// The sources that found the row: their keys, as --sources and the JSON
// name them.
std::string FoundBy(const Row& row) {
    std::string out;
    for (const std::string& key : row.sources) out += (out.empty() ? "" : ",") + key;
    return out;
}

// Shrinks the widest columns that may shrink until the line fits `width`.
void FitColumns(std::vector<size_t>& widths, const std::vector<bool>& fixed, size_t width,
                size_t gaps) {
    constexpr size_t kNarrowest = 6;
    for (;;) {
        size_t total = gaps;
        for (size_t w : widths) total += w;
        if (total <= width) return;
        size_t widest = widths.size();
        for (size_t c = 0; c < widths.size(); ++c) {
            if (fixed[c] || widths[c] <= kNarrowest) continue;
            if (widest == widths.size() || widths[c] > widths[widest]) widest = c;
        }
        if (widest == widths.size()) return;  // nothing left to shrink
        --widths[widest];
    }
}

// What the details found of the box's file service: `shares` (a list of
// {name, comment}), how many the box listed and whether the list is cut
// (`shares_total`, `shares_truncated`), and `smb` ({smb1, dialect,
// login_required}); null where not asked or not known.
void OfferJson(const finder::FileOffer& offer, nlohmann::json& j) {
    const nlohmann::json null;
    if (!offer.known) {
        for (const char* key : {"shares", "shares_total", "shares_truncated", "smb"}) j[key] = null;
        return;
    }
    nlohmann::json shares = nlohmann::json::array();
    for (const finder::Share& s : offer.shares)
        shares.push_back({{"name", s.name}, {"comment", OrNull(s.comment)}});
    j["shares"] = shares;
    j["shares_total"] = std::max(offer.total, offer.shares.size());
    j["shares_truncated"] = offer.truncated;
    j["smb"] = {{"smb1", offer.probed ? nlohmann::json(offer.smb1) : null},
                {"dialect", OrNull(offer.dialect)},
                {"login_required", offer.refused}};
}

// `n` with its thousands grouped ("2,000").
std::string Grouped(size_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// The line below a row whose share list is cut: how many shares the box
// listed and how many the list holds.
std::string CutLine(const finder::FileOffer& offer) {
    const std::string shown = Grouped(offer.shares.size());
    if (offer.CutOff())
        return "  list cut off after " + Grouped(offer.total) + " shares; " + shown + " shown\n";
    return "  " + Grouped(offer.total) + " shares; " + shown + " shown\n";
}

// The SHARES cell: the share names, or why there are none.
std::string SharesCell(const Row& row) {
    const finder::FileOffer& offer = row.offer;
    if (!offer.known) return "";
    if (offer.refused) return "(asks for a log-in)";
    if (offer.shares.empty()) return "(none for guests)";
    std::string names;
    for (const finder::Share& s : offer.shares) names += (names.empty() ? "" : ",") + s.name;
    return names;
}

}  // namespace

nlohmann::json RowJson(const Row& row) {
    const nlohmann::json null;
    nlohmann::json services = nlohmann::json::array();
    for (const finder::Service& s : row.services) {
        services.push_back(
            {{"type", s.type}, {"port", s.port != 0 ? nlohmann::json(s.port) : null}});
    }
    nlohmann::json j = {
        {"source", row.source},
        {"sources", row.sources},
        {"ip", row.ip},
        {"host", row.host},
        {"product", row.product},
        {"url", row.url},
        {"share", row.share},
        {"name", OrNull(row.name)},
        {"host_name", OrNull(row.hostName)},
        {"model", OrNull(row.model)},
        {"workgroup", OrNull(row.workgroup)},
        {"mac", OrNull(row.mac)},
        {"serial", OrNull(row.serial)},
        {"services", services},
        {"present", row.present},
        {"last_seen", row.lastSeen != 0 ? nlohmann::json(known::FormatTime(row.lastSeen)) : null},
    };
    if (row.vendorRow) {
        j["vendor"] = row.vendor;
        j["factory"] = row.vendor;
        j["id"] = row.id;
        j["extra"] = row.extra;
        j["version"] = row.version;
        j["type"] = row.type;
        j["type_name"] = TypeName(row.type);
    } else {
        for (const char* key :
             {"vendor", "factory", "id", "extra", "version", "type", "type_name"}) {
            j[key] = null;
        }
    }
    OfferJson(row.offer, j);
    return j;
}

std::string ShellQuote(const std::string& text) {
    if (text.empty()) return "''";
    // ASCII only, whatever the locale: a byte of a UTF-8 sequence is quoted.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("_@%+=:,./-", c) != nullptr);
    });
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string RowLine(const Row& row) {
    std::string services;
    for (const finder::Service& s : row.services) {
        services += (services.empty() ? "" : ",") + s.type;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"host", row.host},
        {"ip", row.ip},
        {"product", row.product},
        {"vendor", row.vendorRow ? row.vendor : ""},
        {"version", row.version},
        {"id", row.id},
        {"type", row.vendorRow ? std::to_string(row.type) : ""},
        {"model", row.model},
        {"services", services},
        {"found-by", FoundBy(row)},
        {"workgroup", row.workgroup},
        {"page", row.url},
    };
    std::string line;
    for (const auto& [key, value] : fields) {
        line += (line.empty() ? "" : " ") + std::string(key) + "=" + ShellQuote(SafeText(value));
    }
    return line;
}

nlohmann::json RawJson(const finder::RawRecord& raw) {
    const Row& r = raw.row;
    return {{"id", r.id},           {"ip", r.ip},       {"host", r.host},
            {"product", r.product}, {"extra", r.extra}, {"version", r.version},
            {"factory", r.vendor},  {"type", r.type},   {"event", "raw"},
            {"port", raw.port}};
}

std::string RawLine(const finder::RawRecord& raw) {
    const Row& r = raw.row;
    return "raw port=" + std::to_string(raw.port) + " host=" + SafeText(r.host) +
           " ip=" + SafeText(r.ip) + " product=" + SafeText(r.product) +
           " vendor=" + SafeText(r.vendor) + " version=" + SafeText(r.version) +
           " id=" + SafeText(r.id) + " type=" + std::to_string(r.type);
}

std::string RowTable(const std::vector<Row>& rows, const TableStyle& style) {
    const std::string ellipsis = style.utf8 ? "\u2026" : "...";
    std::vector<std::vector<std::string>> cells = {{"HOST", "IP", "PRODUCT", "VENDOR", "VERSION"}};
    if (style.details) cells[0].push_back("SHARES");
    for (const Row& row : rows) {
        cells.push_back({SafeText(row.host), SafeText(row.ip), SafeText(row.product),
                         SafeText(VendorCell(row)), SafeText(row.version)});
        if (style.details) cells.back().push_back(SafeText(SharesCell(row)));
    }
    std::vector<size_t> widths(cells[0].size(), 0);
    for (const auto& line : cells) {
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
    if (style.width != 0) {
        std::vector<bool> fixed = {false, true, false, false, false};
        fixed.resize(widths.size(), false);
        FitColumns(widths, fixed, style.width, 2 * (widths.size() - 1));
    }
    std::string out;
    for (size_t r = 0; r < cells.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < cells[r].size(); ++c) {
            const std::string cell = FitCells(cells[r][c], widths[c], ellipsis);
            line += cell;
            if (c + 1 < cells[r].size())
                line += std::string(widths[c] - DisplayWidth(cell) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        // A page the box names for itself, on a line of its own to stay
        // readable at 80 columns.
        if (r == 0) continue;
        const Row& row = rows[r - 1];
        // A remembered box that did not answer: when it was last seen, and
        // the MAC address that wakes it.
        if (!row.present) {
            out += "  absent, last seen " + known::FormatTime(row.lastSeen) +
                   (row.mac.empty() ? "" : ", MAC " + SafeText(row.mac)) + "\n";
        }
        if (!row.vendorRow && row.url != "http://" + row.ip) {
            const std::string prefix = "  page: ";
            const std::string page = SafeText(row.url);
            out +=
                prefix +
                (style.width > prefix.size() ? FitCells(page, style.width - prefix.size(), ellipsis)
                                             : page) +
                "\n";
        }
        if (style.details && row.offer.known && row.offer.truncated) out += CutLine(row.offer);
        if (style.details && row.offer.probed && row.offer.smb1) {
            out += "  warning: still accepts SMB1 (NT1), which is insecure: turn it off\n";
        }
    }
    return out;
}

std::string WatchTime(std::chrono::system_clock::time_point at) {
    const time_t t = std::chrono::system_clock::to_time_t(at);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return "";
    char text[64];
    // %z writes +0100; ISO 8601's extended form wants +01:00.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) != 24) return "";
    std::string out(text);
    out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace cli
