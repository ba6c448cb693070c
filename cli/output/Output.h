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
#include "sources/model/StorageTable.h"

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
// Widest a row's page line may be (its "  page: " prefix besides), in cells.
constexpr size_t kPageCells = 70;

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
// another maker (`other`; `record` then holds it as ToRecord makes it, and
// `device` what its sources said).
struct Row {
    deviceinfo record;
    bool other = false;
    StorageDevice device;     // other rows: the merged claims
    unsigned alsoSeenBy = 0;  // vendor rows: other sources that saw the address too
};

// A row's JSON object, one shape for every row whatever found it (documented
// key by key in docs/nasfinder-cli-row.schema.json and the manual page):
// every key is present, null where the sources do not know it.
//   source     "vendor", "mdns", "wsd", "netbios" or "upnp": what found the row first
//   sources    every source that saw the address ("vendor" first for a vendor row)
//   ip, host, product   as the table shows them
//   vendor     the vendor's name (upper-case), null for other makers
//   factory    the same as vendor (kept for callers of earlier versions)
//   id, extra, version, type   the vendor protocol's fields (type 1 or 2)
//   type_name  "answer" (1, to our search) or "alive" (2, an announcement)
//   name       DNS-SD instance name, else WS-Discovery computer name, else NetBIOS name
//   host_name, model   what DNS-SD (model: or WS-Discovery) announced
//   services   [{"type": "_smb._tcp", "port": 445}, ...] ([] for vendor rows)
//   url        the page "Log In" opens: the page another maker's box names
//              for itself (UPnP, else WS-Discovery, else DNS-SD's web
//              service), else "http://IP" (always so for a vendor row)
//   share      what "My storage" opens: "smb://IP"
//   workgroup  the workgroup or domain WS-Discovery or NetBIOS named
//   mac        the MAC address a NetBIOS answer named
//   serial     the serial number a UPnP description named
nlohmann::json RowJson(const Row& row);

// One line for --watch in text mode, for every kind of row.
std::string RowLine(const Row& row);

// The table of rows; other makers' rows show what found them ("(mDNS)",
// "(WSD)", "(NetBIOS)", "(UPnP)") as their vendor, and a page the box names
// on a line of its own below the row ("  page: URL").
std::string RowTable(const std::vector<Row>& rows);

}  // namespace cli
