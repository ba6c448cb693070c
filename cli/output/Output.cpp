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
    // The dump is valid UTF-8, so C2 is always a lead byte, and C2 80..C2 9F
    // are exactly the C1 controls U+0080..U+009F, which a terminal acts on.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[next >> 4];
            out += kHex[next & 15];
            ++i;
        } else {
            out += text[i];
        }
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
