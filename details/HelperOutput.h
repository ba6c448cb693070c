// What nasfinder-shares prints, and how the front end's side reads it back.
// The helper writes its lines with the functions below, so that what it
// prints always fits the reader's bounds; the reader still takes the output
// as untrusted, however the helper wrote it, and reads it by a pure function.
//
// The lines (fields separated by a tab; in a field every control byte and
// '%' is written as %XX):
//   share NAME COMMENT   a disk share a guest may see (hidden ones left out);
//                        at most kMaxShares of them, each field cut first
//   listed COUNT         the listing was answered (after its share lines):
//                        COUNT disk shares a guest may see, the ones printed
//                        and the ones left out; a bare "listed" says the
//                        share lines are the whole list
//   refused              the box asks for a log-in before it lists shares
//   dialect NAME         the highest dialect it offers ("SMB3_11")
//   smb1 0|1             whether it accepts NT1
//   failed ERRNO         nothing could be asked (no connection, no dialect)
//   done                 the helper finished
// Unknown lines and lines cut off by the end are ignored.
//
// How much a helper may print at most, so that its runner's output cap
// (Limits::maxOutputBytes, 1 MiB) never cuts what it meant to say: a share
// line is "share\t" (6), the name (80 bytes, each %XX at worst: 240), "\t"
// (1), the comment (256 bytes, at worst 768) and "\n" (1): 1,016 bytes, so
// kMaxShares lines take at most 1,016,000 bytes; the other lines ("listed"
// and a count, "dialect", "smb1", "done") under 64 more: 1,016,064 in all,
// 32 KiB below the cap (checked at compile time in Details.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "finder/Row.h"

namespace details {

// What one box's answer may hold at most, whatever the helper printed.
constexpr size_t kMaxShares = 1000;
constexpr size_t kMaxNameBytes = 80;      // Samba's longest share name
constexpr size_t kMaxCommentBytes = 256;  // the longest comment a server keeps
// A share line at its longest, and a helper's whole output (see above).
constexpr size_t kMaxShareLineBytes = 6 + 3 * kMaxNameBytes + 1 + 3 * kMaxCommentBytes + 1;
constexpr size_t kMaxTrailerBytes = 64;
constexpr size_t kMaxHelperOutputBytes = kMaxShares * kMaxShareLineBytes + kMaxTrailerBytes;

// The helper's side. The share line for a share (with its newline): name
// and comment cut to their bounds at a character boundary, then encoded.
std::string ShareLine(std::string_view name, std::string_view comment);
// "listed\tCOUNT\n".
std::string ListedLine(size_t count);

// The offer the lines in `bytes` describe. `known` once a listing was
// answered (shares, listed or refused); `dialect` and `smb1` only from their
// own lines (`probed` once the smb1 line came: a helper killed before it
// leaves the question open). Names and comments are decoded and cut at a
// character boundary; they stay raw bytes for whoever shows them to escape.
// `total` is the listed count (never fewer than the share lines read), or,
// when the listing's end never came, the share lines read; `truncated` when
// the box listed more shares than `shares` holds or the listing's end never
// came. Pure.
finder::FileOffer ParseHelperOutput(std::string_view bytes);

// Whether the helper ran to its end ("done" seen). Pure.
bool HelperFinished(std::string_view bytes);

// `text` cut to at most `maxBytes` without splitting a UTF-8 sequence. Pure.
std::string CutAtCharacter(std::string text, size_t maxBytes);

}  // namespace details
