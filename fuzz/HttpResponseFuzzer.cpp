// Feeds arbitrary bytes to the HTTP client's response checks as everything
// a server sent before it closed, with a small body cap so that both sides
// of every limit are reached, and checks what they promise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/http/HttpFetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    constexpr size_t kCap = 1024;
    const http::Result r = http::ParseResponse(received, kCap);
    if (r.ok) {
        if (r.status < 200 || r.status > 299 || !r.error.empty()) __builtin_trap();
        if (r.body.size() > kCap || r.body.size() > size) __builtin_trap();
    } else {
        if (r.error.empty() || !r.body.empty()) __builtin_trap();
    }
    return 0;
}
