// The memory of boxes as data: what one remembered box is, the state file's
// text (JSON) both ways, and the rules that keep the list whole (one entry
// a MAC address, the most recently seen first, at most kMaxBoxes). Pure: no
// files, no clock, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace known {

// A box is known by its MAC address: its IPv4 address may change (DHCP), and
// two boxes may be seen at one address one after the other.
struct Entry {
    std::string mac;                      // "aa:bb:cc:dd:ee:ff", lower case
    std::string ip;                       // the address it was last seen at, dotted
    std::string name, product;            // what the list showed (untrusted text)
    std::vector<std::string> sources;     // keys of the sources that saw it last
    std::string page;                     // the page "Log In" opened
    int64_t firstSeen = 0, lastSeen = 0;  // seconds since the epoch, UTC

    bool operator==(const Entry& o) const;
};

// The most boxes remembered: the most recently seen are kept.
constexpr size_t kMaxBoxes = 4096;
// A state file larger than this is not ours (4,096 boxes take about 1 MiB
// only with absurdly long names: each text is cut at kMaxText).
constexpr size_t kMaxFileBytes = 1u << 20;
constexpr size_t kMaxText = 120;

// "aa:bb:cc:dd:ee:ff" from a MAC in any case with ':' or '-' between the
// bytes; nullopt for anything else, and for 00:..:00 and ff:..:ff, which
// name no box.
std::optional<std::string> NormalMac(std::string_view text);

// "2026-12-13T14:05:09Z" and back; ParseTime takes exactly that shape.
std::string FormatTime(int64_t secondsSinceEpoch);
std::optional<int64_t> ParseTime(std::string_view text);

// The state file's text: {"version":1,"boxes":[...]}. Serialise writes the
// entries as given.
std::string Serialise(const std::vector<Entry>& entries);
// Reads a state file's text, which anyone with access to the file could have
// written: nullopt with `error` set (one phrase) when it is not JSON of that
// shape. An entry with a bad MAC, address or time is left out; texts longer
// than kMaxText are cut; the result is Normalised.
std::optional<std::vector<Entry>> Parse(std::string_view text, std::string& error);

// One entry a MAC (the one seen last; the earliest first sighting), sorted
// by last sighting, newest first, at most kMaxBoxes.
std::vector<Entry> Normalised(std::vector<Entry> entries);

// `seen` merged into `entries`: a box seen again keeps its entry and first
// sighting and takes everything else from the new sighting. Normalised.
std::vector<Entry> Merge(std::vector<Entry> entries, const std::vector<Entry>& seen);

}  // namespace known
