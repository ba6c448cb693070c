// Pure parsing of SSDP messages that carry the firmware token "YORA".
// No sockets, no logging: the SSDP workers and the fuzz target drive it.
#pragma once

#include <cstddef>
#include <string_view>

#include "../Common/DeviceRecord.h"
#include "netcommon/DeviceAddress.h"

// The fixed M-SEARCH request (129 bytes, sent without a terminator).
extern const char kSsdpSearchRequest[];
constexpr size_t kSsdpSearchRequestLength = 129;

// Longest SERVER description kept (the rest is cut).
constexpr size_t kSsdpDescriptionChars = 63;

// Turns one message into a device record. The message ends at `len` or at its
// first NUL, whichever comes first; no search looks past that end. Header
// names are matched case-sensitively, anywhere in the message.
//
// Returns false (drop) when `fromIP` cannot be a device (see
// IsPossibleDeviceAddress), when the message has no "YORA", no "USN:" with
// "uuid:...::", a "LOCATION:" line without "//", or is neither a response
// ("HTTP...") nor a NOTIFY with "rootdevice" and "NTS:". On true, `out` holds:
//  id       text between "uuid:" and "::" after "USN:"
//  ip       fromIP, the sender's address, always: a LOCATION URL whose host
//           is another one (the host ends at ':', '/', white space or the
//           line end) sets `*elsewhere` to that host, for a log line, and
//           changes nothing else; otherwise `*elsewhere` is empty. Only a
//           host itself can so claim its row, or say goodbye for it.
//  version  text between "YORA/" and the next ',' in the SERVER header
//  factory, host, product, extra
//           the '/'-separated pieces of the SERVER description
//  type     1 response, 2 ssdp:alive, 4 ssdp:byebye, 0 other NTS
// Every value longer than its field is cut to 31 characters.
bool ParseSsdpMessage(const char* data, size_t len, std::string_view fromIP, deviceinfo& out,
                      std::string_view* elsewhere = nullptr);
