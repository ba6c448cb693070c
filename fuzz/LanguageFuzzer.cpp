// Feeds arbitrary bytes to the language-file parse exactly as the window
// does: read-size limit first, then the push parse into the entry table, then
// every lookup the caption refresh makes.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "src/language/LanguageChoice.h"
#include "src/language/ParseOperation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(language::kMaxLanguageFileBytes)) return 0;
    ParseOperation op(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    op.main();
    for (const char* name : {"List1", "List2", "List3", "Log In", "Refresh", "My storage",
                             "Device List", "Search Time"}) {
        const std::optional<FontNode> node = op.entry(QString::fromLatin1(name));
        if (!node) continue;
        const double points = node->PointSize();
        if (points != 0 && (points < FontNode::kMinPointSize || points > FontNode::kMaxPointSize)) {
            __builtin_trap();
        }
    }
    return 0;
}
