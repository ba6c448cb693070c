// How nasfinder-cli shows rows (finder/Row.h): an aligned table, one line
// per event for --watch, and JSON for programs. Text from the network is
// untrusted: it never reaches a terminal raw, and JSON output is always
// valid UTF-8. Only the table shortens text, and only to fit a terminal.
//
// Pure functions, callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "finder/Finder.h"
#include "finder/Row.h"

namespace cli {

using finder::Row;

// Terminal cells that already escaped text takes: one per character, two for
// an East Asian wide one, none for a combining mark (wcwidth in a UTF-8
// locale, whatever the user's locale).
size_t DisplayWidth(const std::string& text);

// `text` cut to at most `maxCells` cells at a character boundary, ending in
// `ellipsis` (counted in the cells) when cut.
std::string FitCells(const std::string& text, size_t maxCells,
                     const std::string& ellipsis = "\u2026");

// How the table may be drawn.
struct TableStyle {
    // Widest a line may be, in cells; 0: no limit (a pipe or a file: nothing
    // is cut).
    size_t width = 0;
    // The locale takes UTF-8: "…" marks a cut, else "...".
    bool utf8 = true;
    // --details: a SHARES column (the shares a guest may open, or that the
    // box asks for a log-in), a line below a box whose share list is cut
    // ("  2,000 shares; 1,000 shown") and a warning line below a box that
    // accepts SMB1.
    bool details = false;
};

// The aligned table: HOST, IP, PRODUCT, VENDOR, VERSION. Other makers' rows
// show what found them (the label the table of sources gives the source) as
// their vendor, and a page the box names on a line of its own below the row
// ("  page: URL"), and a remembered box that did not answer says so on a
// line below ("  absent, last seen TIME, MAC M"). Wider than `style.width`, the widest columns
// shrink (the address never does), each cut at a character boundary.
std::string RowTable(const std::vector<Row>& rows, const TableStyle& style = {});

// A row's JSON object, one shape for every row whatever found it (documented
// key by key in docs/nasfinder-cli-row.schema.json and the manual page):
// every key is present, null where the sources do not know it. `present`
// is false for a remembered box that did not answer (known/Boxes.h);
// `last_seen` is ISO 8601 UTC, null when not looked up.
nlohmann::json RowJson(const Row& row);

// The JSON array of `rows`, each written to `out` as it is serialised (the
// list never exists whole in memory): the same text as Dump of the whole
// array with `indent`, then a newline.
void WriteJsonList(std::FILE* out, const std::vector<Row>& rows, int indent);

// `text` as one word of a POSIX shell, quoted as Python's shlex.quote
// quotes it: unchanged when it holds only ASCII letters, digits and
// _@%+=:,./- (and is not empty), else in single quotes, each ' written '"'"'.
std::string ShellQuote(const std::string& text);

// One line for --watch in text mode: key=value words that a POSIX shell (or
// shlex.split) splits back, every key on every row in one order: host ip
// product vendor version id type model services found-by workgroup page;
// '' where the row does not know it. found-by lists the sources' keys (as
// --sources and the JSON name them). Values are escaped (SafeText), then
// quoted.
std::string RowLine(const Row& row);

// When a --watch event happened, in local time with its offset from UTC
// ("2026-12-13T15:04:05+01:00", ISO 8601): the time= word and the JSON
// "time" key. Any thread (localtime_r).
std::string WatchTime(std::chrono::system_clock::time_point at);

// A record the vendors' engine delivered (--raw): JSON (id, ip, host,
// product, extra, version, factory, type) and a text line.
nlohmann::json RawJson(const finder::RawRecord& raw);
std::string RawLine(const finder::RawRecord& raw);

// Serialises with invalid UTF-8 replaced by U+FFFD and the C1 controls
// U+0080..U+009F and the invisible controls (IsInvisibleControl) written as
// \u escapes.
std::string Dump(const nlohmann::json& value, int indent = -1);

}  // namespace cli
