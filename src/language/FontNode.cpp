#include "FontNode.h"

#include <locale.h>
#include <stdlib.h>

double FontNode::PointSize() const {
    if (FontSize.isNull()) return 0.0;
    // Read in the C locale's terms: the files use '.', whatever LC_NUMERIC
    // the user's environment sets (Qt applies it at start).
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const QByteArray text = FontSize.toUtf8();
    return static_cast<double>(strtof_l(text.constData(), nullptr, cLocale));
}
