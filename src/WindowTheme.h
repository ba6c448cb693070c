// The window's colours: the blue window of earlier versions on a light
// desktop, the desktop's own palette on a dark one; text keeps a contrast of
// at least 4.5:1 against what it is drawn on (WCAG 2 AA) either way.
//
// Pure functions of palettes, so that tests check them with made-up desktop
// palettes. Threads: any.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace theme {

// The least contrast text keeps against its background.
constexpr double kMinContrast = 4.5;

// WCAG 2 contrast ratio of two opaque colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// A desktop palette whose window is darker than its text.
bool IsDark(const QPalette& desktop);

// The palette for the main window: on a light desktop the blue window
// (device RGB 0.33, 0.41, 0.54) with white text on it; on a dark desktop the
// desktop's palette. Either way a selection or alternate row colour on which
// the text would be hard to read is made darker (or lighter) until it is
// not.
QPalette WindowPalette(const QPalette& desktop);

// The text colour of a row whose box is not there now (gone, or remembered
// and absent): the palette's text moved towards its base, as far as it may
// go while it keeps kMinContrast on both Base and AlternateBase (the table's
// alternating rows). Dimmed, never faint.
QColor DimmedText(const QPalette& palette);

// The colour of a warning drawn on the palette's window colour: red, dark
// on a light window and light on a dark one, at kMinContrast or more.
QColor WarningText(const QPalette& palette);

// The style sheet of the window's three buttons: a focus mark a keyboard
// user can see (a thick amber frame), and, on the blue window, light
// buttons; on a dark desktop the buttons keep the palette's colours.
QString ButtonStyle(const QPalette& desktop);

// The style sheet of the table's header: "" on a light desktop; on a dark
// one white headings on the base colour (a dark style may dim them below a
// readable contrast).
QString HeaderStyle(const QPalette& desktop);

}  // namespace theme
