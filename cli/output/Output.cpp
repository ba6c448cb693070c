#include "Output.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstring>

#include "SearchDeviceLib/Common/SafeText.h"

namespace cli {
std::string TerminalText(const char* field, size_t size) {
    return SafeField(field, size);
}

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

std::string FitCells(const std::string& text, size_t maxCells) {
    if (DisplayWidth(text) <= maxCells) return text;
    size_t cells = 0;
    size_t end = 0;
    for (size_t i = 0, len = 0; i < text.size(); i += len) {
        const char32_t cp = Decode(text, i, len);
        const size_t w = cp < 0x80 ? 1 : static_cast<size_t>(Cells(cp));
        if (cells + w > maxCells - 1) break;  // room for the ellipsis
        cells += w;
        end = i + len;
    }
    return text.substr(0, end) + "\u2026";
}

std::string Table(const std::vector<deviceinfo>& devices) {
    std::vector<std::vector<std::string>> rows = {{"HOST", "IP", "PRODUCT", "VENDOR", "VERSION"}};
    for (const deviceinfo& d : devices) {
        rows.push_back({FitCells(TerminalText(d.host), kMaxCellWidth), TerminalText(d.ip),
                        FitCells(TerminalText(d.product), kMaxCellWidth),
                        FitCells(TerminalText(d.factory), kMaxCellWidth),
                        FitCells(TerminalText(d.version), kMaxCellWidth)});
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
            if (c + 1 < row.size()) line += std::string(width[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

nlohmann::json ToJson(const deviceinfo& d) {
    auto text = [](const char(&field)[32]) { return std::string(field, strnlen(field, 32)); };
    return {{"id", text(d.id)},           {"ip", text(d.ip)},       {"host", text(d.host)},
            {"product", text(d.product)}, {"extra", text(d.extra)}, {"version", text(d.version)},
            {"factory", text(d.factory)}, {"type", d.type}};
}

std::string Dump(const nlohmann::json& value, int indent) {
    const std::string text =
        value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump is valid UTF-8: every lead byte starts a whole sequence. The
    // C1 controls (U+0080..U+009F), which a terminal acts on, and the
    // reordering controls, which it obeys unseen, become \uXXXX escapes.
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
        if ((len == 2 && cp <= 0x9F) || (len == 3 && IsReorderingControl(cp)) ||
            (len == 2 && IsReorderingControl(cp))) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::string Line(const deviceinfo& d) {
    return "host=" + TerminalText(d.host) + " ip=" + TerminalText(d.ip) +
           " product=" + TerminalText(d.product) + " vendor=" + TerminalText(d.factory) +
           " version=" + TerminalText(d.version) + " id=" + TerminalText(d.id) +
           " type=" + std::to_string(d.type);
}

namespace {

std::string FieldString(const char (&field)[32]) {
    return std::string(field, strnlen(field, 32));
}

const char* TypeName(int type) {
    switch (type) {
        case kDeviceTypeSearchAnswer:
            return "answer";
        case kDeviceTypeAlive:
            return "alive";
        case kDeviceTypeGoodbye:
            return "goodbye";
        default:
            return "none";
    }
}

}  // namespace

namespace {

nlohmann::json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

const char* OriginLabel(unsigned origin) {
    switch (origin) {
        case kSourceWsd:
            return "(WSD)";
        case kSourceNetbios:
            return "(NetBIOS)";
        case kSourceUpnp:
            return "(UPnP)";
        default:
            return "(mDNS)";
    }
}

}  // namespace

nlohmann::json RowJson(const Row& row) {
    const deviceinfo& d = row.record;
    const std::string ip = FieldString(d.ip);
    const nlohmann::json null;
    nlohmann::json sources = nlohmann::json::array();
    if (!row.other) sources.push_back("vendor");
    for (const std::string& s : SourceNames(row.other ? row.device.sources : row.alsoSeenBy)) {
        sources.push_back(s);
    }
    const std::vector<std::string> origin = SourceNames(row.device.origin);
    nlohmann::json j = {
        {"source", row.other && !origin.empty() ? origin.front() : "vendor"},
        {"sources", sources},
        {"ip", ip},
        {"host", FieldString(d.host)},
        {"product", FieldString(d.product)},
        {"url", row.other && !row.device.page.empty() ? row.device.page : "http://" + ip},
        {"share", "smb://" + ip},
    };
    if (row.other) {
        const StorageDevice& o = row.device;
        for (const char* key :
             {"vendor", "factory", "id", "extra", "version", "type", "type_name"}) {
            j[key] = null;
        }
        j["name"] = OrNull(o.name);
        j["host_name"] = OrNull(o.hostName);
        j["model"] = OrNull(o.model);
        j["workgroup"] = OrNull(o.workgroup);
        j["mac"] = OrNull(o.mac);
        j["serial"] = OrNull(o.serial);
        nlohmann::json services = nlohmann::json::array();
        for (const std::string& type : o.services) {
            const auto port = o.ports.find(type);
            services.push_back(
                {{"type", type},
                 {"port", port != o.ports.end() && port->second != 0 ? nlohmann::json(port->second)
                                                                     : null}});
        }
        j["services"] = services;
    } else {
        j["vendor"] = FieldString(d.factory);
        j["factory"] = FieldString(d.factory);
        j["id"] = FieldString(d.id);
        j["extra"] = FieldString(d.extra);
        j["version"] = FieldString(d.version);
        j["type"] = d.type;
        j["type_name"] = TypeName(d.type);
        for (const char* key : {"name", "host_name", "model", "workgroup", "mac", "serial"}) {
            j[key] = null;
        }
        j["services"] = nlohmann::json::array();
    }
    return j;
}

std::string RowLine(const Row& row) {
    if (!row.other) return Line(row.record);
    const deviceinfo& d = row.record;
    const StorageDevice& o = row.device;
    std::string services;
    for (const std::string& type : o.services) {
        services += (services.empty() ? "" : ",") + SafeText(type);
    }
    static const struct {
        unsigned bit;
        const char* name;
    } kFoundBy[] = {{kSourceMdns, "DNS-SD"},
                    {kSourceWsd, "WS-Discovery"},
                    {kSourceNetbios, "NetBIOS"},
                    {kSourceUpnp, "UPnP"}};
    std::string foundBy;
    for (const auto& f : kFoundBy) {
        if ((o.sources & f.bit) != 0) foundBy += (foundBy.empty() ? "" : ",") + std::string(f.name);
    }
    std::string line = "host=" + TerminalText(d.host) + " ip=" + TerminalText(d.ip) +
                       " model=" + SafeText(o.model) + " services=" + services +
                       " found-by=" + foundBy;
    if (!o.workgroup.empty()) line += " workgroup=" + SafeText(o.workgroup);
    if (!o.page.empty()) line += " page=" + SafeText(o.page);
    return line;
}

std::string RowTable(const std::vector<Row>& rows) {
    std::vector<deviceinfo> records;
    for (const Row& row : rows) {
        deviceinfo d = row.record;
        if (row.other) std::strcpy(d.factory, OriginLabel(row.device.origin));
        records.push_back(d);
    }
    // A row whose box names a page of its own gets it on a line below, to
    // stay readable at 80 columns.
    const std::string table = Table(records);
    std::string out;
    size_t at = table.find('\n') + 1;  // the heading
    out += table.substr(0, at);
    for (const Row& row : rows) {
        const size_t end = table.find('\n', at) + 1;
        out += table.substr(at, end - at);
        at = end;
        if (row.other && !row.device.page.empty()) {
            out += "  page: " + FitCells(SafeText(row.device.page), kPageCells) + "\n";
        }
    }
    return out;
}

}  // namespace cli
