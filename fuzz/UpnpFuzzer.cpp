// Feeds arbitrary bytes to the UPnP parses: as a datagram the search would
// hand on (standard SSDP), and as a description document (at most 256
// KiB), and checks what they promise.
#include <cstddef>
#include <cstdint>

#include "sources/upnp/UpnpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    if (const auto a = upnp::ParseAnnouncement(text, size)) {
        if (a->uuid.size() <= 5 || a->maxAge < 1 || a->maxAge > 86400) __builtin_trap();
        if (a->kind != upnp::Announcement::Kind::ByeBye && a->location.empty()) __builtin_trap();
    }
    if (const auto d = upnp::ParseDescription(text, size)) {
        if (d->devices.empty() || d->devices.size() > upnp::kMaxDevices) __builtin_trap();
        for (const auto& device : d->devices) (void)upnp::IsMediaServer(device.deviceType);
    }
    return 0;
}
