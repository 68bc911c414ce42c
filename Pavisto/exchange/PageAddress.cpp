#include "PageAddress.h"

#include "codepage.h"

namespace pavisto {

namespace {

bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7f;
}

// A character the code page holds as itself. A character outside the Basic Multilingual Plane
// counts as not held: percent-encoded it names the same page in every code page.
bool heldByCodePage(char16_t unit) {
    return unit == u'?' || codepage::ansiCode(unit) != '?';
}

void appendPercentEncoded(QString& out, QStringView character) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char byte : character.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        out += u'%';
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 15]);
    }
}

} // namespace

QString PageAddress::ForExchange(const QString& address) {
    QString out;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t unit = address[i].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < address.size() &&
                          QChar::isLowSurrogate(address[i + 1].unicode());
        if (!pair && isControl(unit)) continue;
        if (!pair && !QChar::isSurrogate(unit) && heldByCodePage(unit)) {
            out += QChar(unit);
            bytes += codepage::ansiWidth(unit);
        } else {
            const qsizetype before = out.size();
            appendPercentEncoded(out, QStringView(address).mid(i, pair ? 2 : 1));
            bytes += out.size() - before;
            if (pair) ++i;
        }
        if (bytes > kMaxBytes) return QString();
    }
    return out;
}

} // namespace pavisto
