#include "DesignUnits.h"

#include <QStringList>

namespace DesignUnits {

QFont CjkFont(const QString& family, double points, bool bold) {
    QFont font;
    // The Windows Song face is a serif face; Noto's serif CJK face stands in for it.
    font.setFamilies(
        QStringList{family, QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(PointsToPixels(points));
    font.setBold(bold);
    return font;
}

} // namespace DesignUnits
