#include "CommonUnit.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray HexStr2Bytes(const QByteArray& text) {
    QByteArray bytes(text.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) break;
        bytes[i] = char(high << 4 | low);
    }
    return bytes;
}

QStringList SplitByDelimiter(const QString& text, const QString& delimiter) {
    if (delimiter.isEmpty()) return {text};
    QStringList pieces;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(delimiter); at >= 0; at = text.indexOf(delimiter, from)) {
        if (at > from) pieces << text.mid(from, at - from);
        from = at + delimiter.size();
    }
    pieces << text.mid(from);
    return pieces;
}
