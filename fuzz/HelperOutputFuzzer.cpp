// Feeds arbitrary bytes to the reader of the shares helper's output, as the
// runner would hand them on (at most its output limit), and checks what it
// promises: bounded lists and texts, no share without a name, nothing left
// over beside a refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "details/HelperOutput.h"
#include "details/Runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t limit = details::Limits{}.maxOutputBytes;
    if (size > limit) size = limit;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const finder::FileOffer offer = details::ParseHelperOutput(bytes);
    (void)details::HelperFinished(bytes);
    if (offer.shares.size() > details::kMaxShares) __builtin_trap();
    if (offer.refused && !offer.shares.empty()) __builtin_trap();
    if (!offer.known && !offer.shares.empty()) __builtin_trap();
    for (const finder::Share& s : offer.shares) {
        if (s.name.empty() || s.name.size() > details::kMaxNameBytes) __builtin_trap();
        if (s.comment.size() > details::kMaxCommentBytes) __builtin_trap();
    }
    if (offer.dialect.size() > 7) __builtin_trap();
    return 0;
}
