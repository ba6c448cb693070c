#include "FontNode.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>

double FontNode::PointSize() const {
    if (FontSize.isNull()) return 0.0;
    // Read in the C locale's terms: the files use '.', whatever LC_NUMERIC
    // the user's environment sets (Qt applies it at start).
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const QByteArray text = FontSize.toUtf8();
    const auto points = static_cast<double>(strtof_l(text.constData(), nullptr, cLocale));
    // A file may say anything: 1e30 points would stall the text layout, 0.01
    // would hide the caption.
    if (!std::isfinite(points) || points <= 0) return 0.0;
    return std::clamp(points, kMinPointSize, kMaxPointSize);
}
