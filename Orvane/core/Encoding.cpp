#include "Encoding.h"

QByteArray Utf8Encode(QStringView text) {
    // Qt writes "?" for a lone surrogate; the wire form has always been the replacement character.
    const qsizetype n = text.size();
    const QChar* s = text.constData();
    // Most texts hold no surrogate at all: one pass without branches tells.
    char16_t surrogates = 0;
    for (qsizetype i = 0; i < n; ++i)
        surrogates |= static_cast<char16_t>((s[i].unicode() & 0xF800) == 0xD800);
    if (!surrogates) return text.toUtf8();
    for (qsizetype i = 0; i < n; ++i) {
        if (!s[i].isSurrogate()) continue;
        if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        QString fixed = text.toString();
        for (qsizetype k = i; k < n; ++k) {
            if (fixed[k].isHighSurrogate() && k + 1 < n && fixed[k + 1].isLowSurrogate()) {
                ++k;
            } else if (fixed[k].isSurrogate()) {
                fixed[k] = QChar::ReplacementCharacter;
            }
        }
        return fixed.toUtf8();
    }
    return text.toUtf8();
}

QString Utf8Decode(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}
