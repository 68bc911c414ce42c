#pragma once
// The design units of the capture program's windows: sizes and places given in twips, font sizes
// in points, both turned into pixels at 96 dots per inch (15 twips, or 3/4 point, per pixel), and
// the fonts of its Chinese texts.

#include <QFont>
#include <QString>

#include <algorithm>
#include <cmath>

namespace DesignUnits {

inline constexpr int kTwipsPerPixel = 15;

// Pixels of a design size in twips, halves to the even neighbour.
inline int Twips(double twips) {
    return static_cast<int>(std::nearbyint(twips / kTwipsPerPixel));
}

// Pixel height of a font of `points` points, as the system makes it for a 96-dpi screen.
inline int PointsToPixels(double points) {
    return std::max(1, static_cast<int>(std::lround(points * 96.0 / 72.0)));
}

// A font of the family `family` at `points` points, falling back to a CJK face of the same style
// where that family is missing, so Chinese texts never show as empty boxes.
QFont CjkFont(const QString& family, double points, bool bold = false);

} // namespace DesignUnits
