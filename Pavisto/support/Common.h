#pragma once
// Colour routines of the capture program. Colours are 0x00BBGGRR values (red in the low byte).

#include <QColor>
#include <QString>

#include <cstdint>

namespace pavisto {

using ColorRef = int32_t;

// The colour a text names; never fails, anything it cannot read gives 0 (black).
// - "" is taken as "#000000".
// - A text without "#": its leading number (blanks, tabs and line feeds skipped wherever they
//   stand, "&H" hexadecimal and "&O" octal digits, a decimal number with fraction and exponent),
//   made whole with halves to even.
// - A text of 7 characters holding "#" (#RRGGBB): characters 6-7, 4-5 and 2-3 read as one
//   hexadecimal number up to the first character that is no hexadecimal digit, so the usual
//   HTML notation gives its colour ("#FF0000" is red).
// - A text of 4 characters holding "#": the three characters after the first, twice in a row, as
//   one hexadecimal number ("#123" gives 0x123123; not the HTML short form).
// - Any other text holding "#" gives 0.
ColorRef ParseColor(const QString& text);

// The complementary colour: each of red, green and blue becomes 255 minus itself.
ColorRef InvertColor(ColorRef colour);

// The colour value as a QColor (its low three bytes).
QColor ToQColor(ColorRef colour);

} // namespace pavisto
