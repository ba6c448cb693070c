// Pure parsing of the broadcast protocol's answer. No sockets, no logging:
// the broadcast worker and the fuzz target drive these functions.
#pragma once

#include <cstddef>

#include "../Common/DeviceRecord.h"

enum class BroadcastVerdict {
    WrongLength,  // not exactly 148 bytes: ignored silently
    NotDevice,    // 148 bytes but op is not 12 (a request, or anything else)
    BadSender,    // an answer from an address that cannot be a device
    Device,       // `out` holds the record
};

// Turns one datagram into a device record. An answer whose sender cannot be
// a device (IsPossibleDeviceAddress) is refused. `out` is rebuilt from zero:
// ip = fromIP (cut to 31 characters), type = byte 1, and the items "id=",
// "host=", "vendor=" and "product=" of the text fill id, host, factory and
// product. Never reads past `len` bytes of `data`, even when the 128-byte
// text area holds no NUL.
BroadcastVerdict ParseBroadcastAnswer(const char* data, size_t len, const char* fromIP,
                                      deviceinfo& out);

// Fills the record's type and its four items from an answer packet.
// Always returns 1.
int FillDeviceFromAnswer(const dhcppacket& packet, deviceinfo& record);

// Looks `key` (of `keyLen` characters) up in the NUL-terminated `text` by plain,
// case-sensitive, unanchored substring search, first occurrence. The value
// runs to the next '&' or the end of the text and is copied with strncpy, at
// most `maxChars` characters: a value that ends with the text is zero-padded
// to `maxChars`; one that ends at '&', or is cut at `maxChars`, gets neither
// terminator nor padding (the caller's field is zeroed beforehand, so it is
// terminated all the same). Returns 1 when the key was found, else 0 (dest
// untouched).
int FindItemValue(const char* text, char* dest, int maxChars, const char* key, int keyLen);
