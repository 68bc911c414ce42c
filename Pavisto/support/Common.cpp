#include "support/Common.h"

#include "NumberText.h"

#include <cmath>
#include <optional>

namespace pavisto {

namespace {

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

// Digits of `base` from the start of the text up to the first other character; as a 32-bit value
// whose top bit makes it negative. nullopt when the digits do not fit 32 bits.
std::optional<double> radixNumber(QStringView digits, int base) {
    uint64_t value = 0;
    for (QChar c : digits) {
        const int d = digitValue(c, base);
        if (d < 0) break;
        value = value * uint64_t(base) + uint64_t(d);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return double(int32_t(uint32_t(value)));
}

// The leading number of a text as the system's number reader takes it ("12abc" is 12).
std::optional<double> leadingNumber(const QString& text) {
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        if (c != u' ' && c != u'\t' && c != u'\n') s += c;
    if (s.size() >= 2 && s[0] == u'&') {
        const QChar kind = s[1].toUpper();
        if (kind == u'H') return radixNumber(QStringView(s).mid(2), 16);
        if (kind == u'O') return radixNumber(QStringView(s).mid(2), 8);
        return 0.0;
    }
    // The longest prefix of the form [+-]digits[.digits][(e|d)[+-]digits], at least one digit
    // before the exponent; written out again in the form QString::toDouble reads.
    auto digitsFrom = [&](qsizetype at) {
        qsizetype j = at;
        while (j < s.size() && s[j].unicode() >= u'0' && s[j].unicode() <= u'9')
            ++j;
        return j;
    };
    qsizetype i = 0;
    QString number;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) number += s[i++];
    const qsizetype intEnd = digitsFrom(i);
    number += intEnd > i ? s.mid(i, intEnd - i) : QStringLiteral("0");
    qsizetype end = intEnd;
    bool anyDigit = intEnd > i;
    if (end < s.size() && s[end] == u'.') {
        const qsizetype fracEnd = digitsFrom(end + 1);
        if (fracEnd > end + 1) {
            number += s.mid(end, fracEnd - end);
            anyDigit = true;
        }
        end = fracEnd;
    }
    if (!anyDigit) return 0.0;
    if (end < s.size() && (s[end].toLower() == u'e' || s[end].toLower() == u'd')) {
        qsizetype e = end + 1;
        QString exponent = QStringLiteral("e");
        if (e < s.size() && (s[e] == u'+' || s[e] == u'-')) exponent += s[e++];
        const qsizetype expEnd = digitsFrom(e);
        if (expEnd > e) number += exponent + s.mid(e, expEnd - e);
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

ColorRef hexColour(const QString& digits) {
    return ColorRef(radixNumber(digits, 16).value_or(0));
}

} // namespace

ColorRef ParseColor(const QString& text) {
    const QString t = text.isEmpty() ? QStringLiteral("#000000") : text;
    if (!t.contains(u'#')) {
        const auto number = leadingNumber(t);
        if (!number) return 0;
        return NumberText::toLong(*number).value_or(0);
    }
    if (t.size() == 7) return hexColour(t.mid(5, 2) + t.mid(3, 2) + t.mid(1, 2));
    if (t.size() == 4) return hexColour(t.mid(1, 3) + t.mid(1, 3));
    return 0;
}

ColorRef InvertColor(ColorRef colour) {
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return ColorRef((255 - r) | ((255 - g) << 8) | ((255 - b) << 16));
}

QColor ToQColor(ColorRef colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

} // namespace pavisto
