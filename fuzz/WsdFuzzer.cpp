// Feeds arbitrary bytes to the WS-Discovery parses: as a datagram the search
// would hand on (at most 64 KiB), and as a metadata reply (at most 256 KiB),
// and checks what they promise.
#include <cstddef>
#include <cstdint>

#include "sources/wsd/WsdMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    if (const auto m = wsd::ParseMessage(text, size)) {
        if (m->messageId.empty() || m->endpoints.empty()) __builtin_trap();
        for (const auto& e : m->endpoints) {
            if (e.address.empty()) __builtin_trap();
            (void)wsd::IsComputer(e);
        }
    }
    if (const auto meta = wsd::ParseMetadata(text, size)) {
        if (meta->computer.empty() && meta->friendlyName.empty()) __builtin_trap();
        if (meta->presentationUrl == "(null)") __builtin_trap();
    }
    return 0;
}
