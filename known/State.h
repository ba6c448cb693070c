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
// Every text of an entry is bounded before it is stored and again when it is
// read: names and products are cut at kMaxText bytes (at a character
// boundary), a page longer than kMaxPage is dropped (a cut address would
// open the wrong page), at most kMaxSources keys of kMaxSourceKey bytes.
constexpr size_t kMaxText = 120;
constexpr size_t kMaxPage = 256;
constexpr size_t kMaxSources = 16;
constexpr size_t kMaxSourceKey = 32;
// What is read of a state file. Whatever the network said, a file of
// kMaxBoxes entries fits it with room. One entry at its longest, written:
//   name, product   120 bytes each, each byte a control written "\u0001": 720 + 720
//   page            256 bytes, each written as up to 3 (an invalid byte as
//                   U+FFFD): 768
//   sources         16 keys of 32 bytes, each with quotes, comma and layout: 16 x 38 = 608
//   mac, ip, times  17 + 15 + 20 + 20 = 72
//   keys and layout about 140
// = about 3,030 bytes; 4,096 of them = about 12.4 MB, under 16 MiB (16.8 MB)
// with a third to spare. Real lists are far smaller (about 250 bytes a box).
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr const char* kMaxFileText = "16 MiB";

// "aa:bb:cc:dd:ee:ff" from a MAC in any case with ':' or '-' between the
// bytes; nullopt for anything else, and for 00:..:00 and ff:..:ff, which
// name no box.
std::optional<std::string> NormalMac(std::string_view text);

// "2026-12-13T14:05:09Z" and back; ParseTime takes exactly that shape, with
// any year from 0000 to 9999. FormatTime writes a time outside those years as
// the nearest one within them, so that whatever it writes reads back.
std::string FormatTime(int64_t secondsSinceEpoch);
std::optional<int64_t> ParseTime(std::string_view text);

// The state file's text: {"version":1,"boxes":[...]}. Serialise writes the
// entries as given.
std::string Serialise(const std::vector<Entry>& entries);
// Reads a state file's text, which anyone with access to the file could have
// written. `error` is "" when the text is JSON of that shape, else one
// phrase ("not valid JSON", "not a list of boxes"); either way the result
// holds every good entry read before the fault (a file cut short, or
// damaged in its middle, keeps the boxes before the damage). An entry with a
// bad MAC, address or time, or no source, is left out; texts are bounded as
// above; the result is Normalised. Keeps at most one parsed box in memory
// besides the entries.
std::vector<Entry> Parse(std::string_view text, std::string& error);

// Whether `e` can be stored, bounded as above first: a valid MAC and address,
// one source at least. Pure.
bool Bounded(Entry& e);

// Bounded entries only, one entry a MAC (the one seen last; the earliest
// first sighting), sorted by last sighting, newest first, at most
// kMaxBoxes: what is stored is what would be read back.
std::vector<Entry> Normalised(std::vector<Entry> entries);

// `seen` merged into `entries`: a box seen again keeps its entry and first
// sighting and takes everything else from the new sighting. Normalised.
std::vector<Entry> Merge(std::vector<Entry> entries, const std::vector<Entry>& seen);

}  // namespace known
