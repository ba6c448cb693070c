// Feeds arbitrary datagrams to the NetBIOS node status parse, as the search
// would hand them on (at most kMaxAnswerSize bytes, its receive buffer), and
// checks what it promises.
#include <cstddef>
#include <cstdint>

#include "sources/netbios/NodeStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > netbios::kMaxAnswerSize) size = netbios::kMaxAnswerSize;
    const auto status = netbios::ParseNodeStatus(data, size);
    if (!status) return 0;
    if (status->names.size() > netbios::kMaxNames) __builtin_trap();
    for (const netbios::Name& n : status->names) {
        if (n.name.size() > 15) __builtin_trap();
    }
    if (const auto host = netbios::FileServer(*status)) {
        if (host->name.empty()) __builtin_trap();
        if (host->mac) (void)netbios::FormatMac(*host->mac);
    }
    return 0;
}
