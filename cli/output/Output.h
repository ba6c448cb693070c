// Rendering of device records for a terminal or for programs. Text from the
// network is untrusted: it never reaches a terminal raw, and JSON output is
// always valid UTF-8.
#pragma once

#include <cstdint>
#include <map>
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

// Terminal cells that already escaped text takes: one per character, two for
// an East Asian wide one, none for a combining mark (wcwidth in a UTF-8
// locale, whatever the user's locale).
size_t DisplayWidth(const std::string& text);

// Widest a table column's value may be, in cells.
constexpr size_t kMaxCellWidth = 24;

// `text` cut to at most `maxCells` cells at a character boundary, ending in
// an ellipsis when cut.
std::string FitCells(const std::string& text, size_t maxCells);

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
    std::string name, hostName, model;      // mDNS rows: as announced
    std::vector<std::string> services;      // mDNS rows: service types
    std::map<std::string, uint16_t> ports;  // mDNS rows: each service type's port
};

// A row's JSON object, one shape for every row whatever found it (documented
// key by key in docs/nasfinder-cli-row.schema.json and the manual page):
// every key is present, null where the source does not know it.
//   source     "vendor" or "mdns": what found the row
//   sources    every source that saw the address
//   ip, host, product   as the table shows them
//   vendor     the vendor's name (upper-case), null for other makers
//   factory    the same as vendor (kept for callers of earlier versions)
//   id, extra, version, type   the vendor protocol's fields (type 1 or 2)
//   type_name  "answer" (1, to our search) or "alive" (2, an announcement)
//   name, host_name, model     what DNS-SD announced
//   services   [{"type": "_smb._tcp", "port": 445}, ...] ([] for vendor rows)
//   url        the page "Log In" opens: "http://IP"
//   share      what "My storage" opens: "smb://IP"
//   workgroup, mac   null (no source of this version knows them)
nlohmann::json RowJson(const Row& row);

// One line for --watch in text mode, for every kind of row.
std::string RowLine(const Row& row);

// The table of rows; mDNS rows show "(mDNS)" as their vendor.
std::string RowTable(const std::vector<Row>& rows);

}  // namespace cli
