// Rendering of device records for a terminal or for programs. Text from the
// network is untrusted: it never reaches a terminal raw, and JSON output is
// always valid UTF-8.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SearchDeviceLib/Common/SearchDeviceOpt.h"

namespace cli {

// A record field (up to its NUL, at most 32 bytes) made safe for a terminal
// by the engine's one escaping rule (SafeText): control characters (C0, DEL,
// C1), backslashes and bytes that are not valid UTF-8 are shown as \xNN
// escapes; valid UTF-8 text passes unchanged.
std::string TerminalText(const char* field, size_t size = 32);

// Characters a terminal shows for already escaped text (UTF-8 code points).
size_t DisplayWidth(const std::string& text);

// The aligned table: HOST, IP, PRODUCT, VENDOR, VERSION.
std::string Table(const std::vector<deviceinfo>& devices);

// One record as a JSON object (id, ip, host, product, extra, version,
// factory, type). Strings keep the device's bytes; dump with Dump().
nlohmann::json ToJson(const deviceinfo& device);

// Serialises with invalid UTF-8 replaced by U+FFFD and the C1 controls
// U+0080..U+009F written as \u0080..\u009f escapes.
std::string Dump(const nlohmann::json& value, int indent = -1);

// One line for --raw / --watch in text mode.
std::string Line(const deviceinfo& device);

// A row of the final list: a vendor device from the registry, or storage of
// another maker that DNS-SD (mDNS) announced (`record` then holds it as
// MdnsTable's ToRecord makes it, and `services` its service types).
struct Row {
    deviceinfo record;
    bool mdns = false;
    std::string name, hostName, model;  // mDNS rows: as announced
    std::vector<std::string> services;  // mDNS rows
};

// A row's JSON object: a vendor row is ToJson plus "source": "vendor"; an
// mDNS row has "source": "mdns", ip, host, product, name, host_name, model and
// services.
nlohmann::json RowJson(const Row& row);

// The table of rows; mDNS rows show "(mDNS)" as their vendor.
std::string RowTable(const std::vector<Row>& rows);

}  // namespace cli
