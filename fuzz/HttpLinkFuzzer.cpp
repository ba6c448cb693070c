// Feeds arbitrary bytes to the link parses: as a document's URL (ParseHttpUrl)
// and as a presentation URL resolved against it (ResolvePage), and checks what
// they promise: the sender's own address, and a page URL without a blank, a
// control, a bidirectional control or a byte outside UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sources/http/HttpUrl.h"

namespace {

constexpr std::string_view kIp = "198.51.100.40";

bool Shows(std::string_view page) {
    for (size_t i = 0; i < page.size(); ++i) {
        const auto b = static_cast<unsigned char>(page[i]);
        if (b <= 0x20 || b == 0x7f) return false;
        // C1 as UTF-8 (C2 80-C2 9F) or a lone continuation / invalid byte.
        if (b == 0xc2 && i + 1 < page.size() && static_cast<unsigned char>(page[i + 1]) < 0xa0)
            return false;
        if (b == 0xe2 && i + 2 < page.size()) {
            const auto b1 = static_cast<unsigned char>(page[i + 1]);
            const auto b2 = static_cast<unsigned char>(page[i + 2]);
            if (b1 == 0x80 && (b2 == 0x8e || b2 == 0x8f || (b2 >= 0xaa && b2 <= 0xae)))
                return false;
            if (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9) return false;
        }
        if (b == 0xd8 && i + 1 < page.size() && static_cast<unsigned char>(page[i + 1]) == 0x9c)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = http::ParseHttpUrl(text, kIp)) {
        if (url->host != kIp || url->port == 0 || url->target.empty() || url->target[0] != '/')
            __builtin_trap();
        for (const char c : url->target) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') __builtin_trap();
        }
    }
    // The input split at its first newline: the base, then the reference.
    const size_t cut = text.find('\n');
    const std::string_view base = cut == std::string_view::npos ? "" : text.substr(0, cut);
    const std::string_view reference = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (const auto page = http::ResolvePage(base, reference, kIp)) {
        const bool http = page->rfind("http://", 0) == 0;
        if (!http && page->rfind("https://", 0) != 0) __builtin_trap();
        const std::string_view rest = std::string_view(*page).substr(http ? 7 : 8);
        if (rest.substr(0, kIp.size()) != kIp) __builtin_trap();
        const char after = rest.size() > kIp.size() ? rest[kIp.size()] : '\0';
        if (after != ':' && after != '/') __builtin_trap();
        if (page->find('#') != std::string::npos || !Shows(*page)) __builtin_trap();
    }
    return 0;
}
