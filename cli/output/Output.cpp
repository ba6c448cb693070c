#include "Output.h"

#include <algorithm>
#include <cstring>

#include "SearchDeviceLib/Common/SafeText.h"

namespace cli {
std::string TerminalText(const char* field, size_t size) {
    return SafeField(field, size);
}

size_t DisplayWidth(const std::string& text) {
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

nlohmann::json RowJson(const Row& row) {
    if (!row.mdns) {
        nlohmann::json j = ToJson(row.record);
        j["source"] = "vendor";
        return j;
    }
    const deviceinfo& d = row.record;
    auto text = [](const char(&field)[32]) { return std::string(field, strnlen(field, 32)); };
    return {{"source", "mdns"},           {"ip", text(d.ip)},        {"host", text(d.host)},
            {"product", text(d.product)}, {"name", row.name},        {"host_name", row.hostName},
            {"model", row.model},         {"services", row.services}};
}

std::string RowTable(const std::vector<Row>& rows) {
    std::vector<deviceinfo> records;
    for (const Row& row : rows) {
        deviceinfo d = row.record;
        if (row.mdns) std::strcpy(d.factory, "(mDNS)");
        records.push_back(d);
    }
    return Table(records);
}

}  // namespace cli
