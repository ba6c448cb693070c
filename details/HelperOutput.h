// What nasfinder-shares prints, read back by the front end's side. The
// helper's output carries what a box sent: it is untrusted, however the
// helper wrote it, and read here by a pure function.
//
// The lines (fields separated by a tab; in a field every control byte and
// '%' is written as %XX):
//   share NAME COMMENT   a disk share a guest may see (hidden ones left out)
//   listed               the listing was answered (after its share lines)
//   refused              the box asks for a log-in before it lists shares
//   dialect NAME         the highest dialect it offers ("SMB3_11")
//   smb1 0|1             whether it accepts NT1
//   failed ERRNO         nothing could be asked (no connection, no dialect)
//   done                 the helper finished
// Unknown lines and lines cut off by the end are ignored.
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

// The offer the lines in `bytes` describe. `known` once a listing was
// answered (shares, listed or refused); `dialect` and `smb1` only from their
// own lines (`probed` once the smb1 line came: a helper killed before it
// leaves the question open). Names and
// comments are decoded and cut at a character boundary; they stay raw bytes
// for whoever shows them to escape. Pure.
finder::FileOffer ParseHelperOutput(std::string_view bytes);

// Whether the helper ran to its end ("done" seen). Pure.
bool HelperFinished(std::string_view bytes);

// `text` cut to at most `maxBytes` without splitting a UTF-8 sequence. Pure.
std::string CutAtCharacter(std::string text, size_t maxBytes);

}  // namespace details
