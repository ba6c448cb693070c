// One caption entry of a language file: six texts copied from the
// attributes of a "KEY" element. A null QString means the attribute was
// missing; an entry starts with all six null.
#pragma once

#include <QString>

class FontNode {
public:
    QString KeyString;   // "KeyString": the entry name, key in the table
    QString String;      // "String": caption text
    QString Font;        // "Font": font face
    QString FontColor;   // "Color": kept as text, never applied
    QString FontSize;    // "Size": points as decimal text
    QString FontOffset;  // "Offset": kept as text, never applied

    // FontSize read like C's strtof: leading white space skipped, reading stops
    // at the first character that cannot continue the number; no number, a
    // size of 0 or below, and a non-finite one give 0 (the platform's default
    // size). Other sizes are clamped to a readable kMinPointSize..kMaxPointSize.
    double PointSize() const;

    static constexpr double kMinPointSize = 6.0;
    static constexpr double kMaxPointSize = 48.0;
};
