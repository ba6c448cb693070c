// Feeds arbitrary datagrams to the WS-Discovery message parse, as the search
// would hand them on (at most 64 KiB), and checks what it promises.
#include <cstddef>
#include <cstdint>

#include "sources/wsd/WsdMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto m = wsd::ParseMessage(reinterpret_cast<const char*>(data), size);
    if (!m) return 0;
    if (m->messageId.empty() || m->endpoints.empty()) __builtin_trap();
    for (const auto& e : m->endpoints) {
        if (e.address.empty()) __builtin_trap();
        (void)wsd::IsComputer(e);
    }
    return 0;
}
