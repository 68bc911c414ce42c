#include "NumberText.h"

#include <QRegularExpression>
#include <QString>

#include <cfenv>
#include <cmath>

namespace NumberText {

std::optional<double> read(QStringView text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$)"));
    if (!pattern.match(text.toString()).hasMatch()) return std::nullopt;
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // A text of digits too long for a double reads as infinity; it is beyond any range anyway.
    if (!ok && !std::isinf(number)) return std::nullopt;
    return number;
}

std::optional<int32_t> toLong(double number) {
    if (!std::isfinite(number)) return std::nullopt;
    // The default rounding mode rounds halves to even.
    const double whole = std::nearbyint(number);
    if (whole < -2147483648.0 || whole > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(whole);
}

} // namespace NumberText
