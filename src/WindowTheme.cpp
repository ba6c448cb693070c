#include "WindowTheme.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace theme {

namespace {

double Channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

// Moves the background of `text` away from it, in small steps of lightness,
// until the text is readable on it (a selection colour that is too light
// for white text, as Fusion's is).
void KeepReadable(QPalette& p, QPalette::ColorRole text, QPalette::ColorRole background) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor fore = p.color(group, text);
        QColor back = p.color(group, background);
        const bool darker = Luminance(fore) > Luminance(back);
        for (int i = 0; i < 100 && ContrastRatio(fore, back) < kMinContrast; ++i) {
            back = darker ? back.darker(105) : back.lighter(105);
        }
        p.setColor(group, background, back);
    }
}

// `from` moved by `share` (0 to 1) of the way towards `to`, channel by
// channel.
QColor Mix(const QColor& from, const QColor& to, double share) {
    const auto channel = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())));
}

// The colour `share` of the way from `from` to `to`, for the largest share
// (in steps of 1/64) at which it keeps kMinContrast on every background;
// `from` itself when no share does.
QColor FurthestReadable(const QColor& from, const QColor& to,
                        std::initializer_list<QColor> backgrounds) {
    for (int step = 64; step > 0; --step) {
        const QColor candidate = Mix(from, to, step / 64.0);
        bool readable = true;
        for (const QColor& back : backgrounds) {
            // A hair above the bound: the colour is rounded to 8 bits a channel
            // when it is drawn.
            readable = readable && ContrastRatio(candidate, back) >= kMinContrast + 0.05;
        }
        if (readable) return candidate;
    }
    return from;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDark(const QPalette& desktop) {
    return Luminance(desktop.color(QPalette::Window)) <
           Luminance(desktop.color(QPalette::WindowText));
}

QPalette WindowPalette(const QPalette& desktop) {
    QPalette palette = desktop;
    if (!IsDark(desktop)) {
        palette.setColor(QPalette::Window, QColor::fromRgbF(0.33f, 0.41f, 0.54f, 1.0f));
        // Text drawn straight on the window stays readable on the blue.
        palette.setColor(QPalette::WindowText, Qt::white);
    }
    KeepReadable(palette, QPalette::HighlightedText, QPalette::Highlight);
    KeepReadable(palette, QPalette::Text, QPalette::AlternateBase);
    return palette;
}

QColor DimmedText(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    return FurthestReadable(palette.color(QPalette::Text), base,
                            {base, palette.color(QPalette::AlternateBase)});
}

QColor WarningText(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // Pure red moved towards black on a light window, towards white on a dark
    // one, no further than it must.
    const QColor red(0xd0, 0x10, 0x30);
    const QColor away = Luminance(window) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 64; ++step) {
        const QColor candidate = Mix(red, away, step / 64.0);
        if (ContrastRatio(candidate, window) >= kMinContrast + 0.05) return candidate;
    }
    return away;
}

QString ButtonStyle(const QPalette& desktop) {
    const QString focus =
        QStringLiteral("QPushButton:focus { border: 3px solid #ffc83d; padding: 2px 12px; }");
    if (IsDark(desktop)) {
        return QStringLiteral(
                   "QPushButton { padding: 4px 14px; border: 1px solid palette(mid);"
                   " border-radius: 3px; }") +
               focus;
    }
    return QStringLiteral(
               "QPushButton { padding: 4px 14px; border: 1px solid #2b3a52; border-radius: 3px;"
               " background: #f4f4f4; color: #1a1a1a; }"
               "QPushButton:hover { background: #ffffff; }"
               "QPushButton:pressed { background: #d9d9d9; }"
               "QPushButton:disabled { background: #c9ced6; color: #7a7f87; }") +
           focus;
}

QString HeaderStyle(const QPalette& desktop) {
    if (!IsDark(desktop)) return QString();
    // White: Adwaita-Dark draws the headings at half opacity, which leaves
    // its own text colour at 4.2:1 on the base colour; white stays above
    // 4.5:1 there, and on any dark base where a style draws it whole.
    return QStringLiteral(
        "QHeaderView::section { color: #ffffff; background: palette(base);"
        " border: none; border-right: 1px solid palette(mid); border-bottom: 1px solid"
        " palette(mid); padding: 3px 6px; }");
}

}  // namespace theme
