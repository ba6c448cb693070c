/*
 * Checks XML from a LAN host before it is used. Input that is null, empty, over `maxBytes` or
 * contains a DOCTYPE is refused before parsing. A parsed tree deeper than `maxDepth` is refused
 * afterwards.
 */
#include "UntrustedXml.h"

#include <algorithm>
#include <string_view>

namespace {

// Walks the tree in document order with a loop, not recursion. `depth` is 0 for the document's
// children, so an element there counts 1. For <a><b/></a>, a gives 1 and b gives 2.
int Depth(const pugi::xml_document& doc) {
    int deepest = 0, depth = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node) node = node.next_sibling();
    }
    return deepest;
}

}  // namespace

bool LoadUntrustedXml(pugi::xml_document& doc, const char* data, size_t len, size_t maxBytes,
                      int maxDepth) {
    if (data == nullptr || len == 0 || len > maxBytes) return false;
    // A plain, case-sensitive text search, made before parsing, so any DOCTYPE is refused.
    if (std::string_view(data, len).find("<!DOCTYPE") != std::string_view::npos) return false;
    if (!doc.load_buffer(data, len, pugi::parse_default & ~pugi::parse_doctype)) return false;
    return Depth(doc) <= maxDepth;
}
