/*
 * Builds the design's Song font from an ordered list of families, so a CJK face stands in where
 * the earlier ones are missing.
 */
#include "DesignUnits.h"

#include <QStringList>

namespace pavisto {

QFont songFont(double points, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace pavisto
