// The one way the discovery sources read XML that a LAN host sent: through
// pugixml, which expands no entity but the five predefined ones and never
// loads anything; a document with a DOCTYPE (entity declarations, external
// subsets) is refused outright, and so is one larger or deeper than the
// caller allows (the depth is measured without recursion, so that a deep
// document costs no stack, and callers that walk the tree stay bounded).
// Pure, any thread.
#pragma once

#include <pugixml.hpp>

#include <cstddef>

// Parses `data` into `doc`. Returns false for an empty or too large
// document, a DOCTYPE, XML that is not well-formed, or elements nested more
// than `maxDepth` deep.
bool LoadUntrustedXml(pugi::xml_document& doc, const char* data, size_t len, size_t maxBytes,
                      int maxDepth);
