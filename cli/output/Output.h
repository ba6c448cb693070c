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

}  // namespace cli
