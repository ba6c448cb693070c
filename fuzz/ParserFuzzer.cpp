// Feeds arbitrary datagrams to both parsers. The first byte picks the parser;
// the rest is the datagram, exactly as the receive loop would hand it on
// (followed by a NUL, at most 1024 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SearchDeviceLib/SearchDeviceThread/BroadcastAnswer.h"
#include "SearchDeviceLib/SearchDeviceThread/SsdpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ssdp = (data[0] & 1) != 0;
    const size_t len = std::min<size_t>(size - 1, 1024);
    std::vector<char> buffer(len + 1, '\0');
    std::memcpy(buffer.data(), data + 1, len);
    deviceinfo record;
    if (ssdp) {
        if (ParseSsdpMessage(buffer.data(), len, "198.51.100.9", record)) {
            // Every field stays terminated inside its 32 bytes.
            for (const char* f : {record.id, record.ip, record.host, record.product, record.extra,
                                  record.version, record.factory}) {
                if (strnlen(f, 32) > 31) __builtin_trap();
            }
        }
    } else {
        ParseBroadcastAnswer(buffer.data(), len, "198.51.100.9", record);
    }
    return 0;
}
