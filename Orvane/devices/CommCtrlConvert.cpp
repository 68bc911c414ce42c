// Serial data between bytes, hex text and the pages' text.
#include "CommCtrl.h"

#include "codepage.h"

namespace {

const QString kHex = QStringLiteral("hex");
const QString kUnicode = QStringLiteral("unicode");

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The pages' character-set names are those of the platform they were written for, where the
// UTF-16 and UTF-32 sets are little-endian; iconv's plain names would read them big-endian.
QByteArray iconvName(const QString& charset) {
    const QString name = charset.trimmed().toLower();
    if (name == QStringLiteral("utf-16") || name == QStringLiteral("utf16"))
        return QByteArrayLiteral("UTF-16LE");
    if (name == QStringLiteral("utf-32") || name == QStringLiteral("utf32"))
        return QByteArrayLiteral("UTF-32LE");
    return name.toLatin1();
}

// The byte-order mark a set writes in front of its text, if any: what the encoding of one
// character holds beyond the bytes that character adds to a longer text.
QByteArray leadingMark(const QByteArray& charset) {
    const QByteArray one = codepage::encode(u"A", charset);
    const QByteArray two = codepage::encode(u"AA", charset);
    const qsizetype mark = one.size() - (two.size() - one.size());
    return mark > 0 ? one.left(mark) : QByteArray();
}

} // namespace

QString CommCtrl::Bytes2HexStr(const QByteArray& pbArrayInput) {
    return QString::fromLatin1(pbArrayInput.toHex().toUpper());
}

QByteArray CommCtrl::HexStr2Bytes(const QString& strIn) {
    QByteArray bytes(strIn.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigit(strIn[2 * i]);
        const int lo = hexDigit(strIn[2 * i + 1]);
        bytes[i] = hi < 0 || lo < 0 ? '\0' : char(hi * 16 + lo);
    }
    return bytes;
}

QString CommCtrl::Byt2Hex(quint8 bytX) {
    return QString::number(bytX, 16).toUpper();
}

quint8 CommCtrl::Hex2Byt(const QString& strHex) {
    if (strHex.isEmpty()) return 0;
    int value = 0;
    for (QChar c : strHex) {
        const int d = hexDigit(c);
        if (d < 0) return 0;
        value = value * 16 + d;
        if (value > 255) return 0;
    }
    return quint8(value);
}

QString CommCtrl::SendConversion(const QString& text, const QString& dataType) {
    if (dataType == kHex) return QString(text).remove(u' ');
    if (dataType == kUnicode) return Bytes2HexStr(codepage::toAnsi(text));
    return TextToHex(text, dataType);
}

QString CommCtrl::ReceiveConversion(const QString& hex, const QString& dataType) {
    if (dataType == kHex) return hex.isEmpty() ? QStringLiteral("00") : hex;
    if (dataType == kUnicode) return codepage::fromAnsi(HexStr2Bytes(hex));
    return HexToText(hex, dataType);
}

QString CommCtrl::TextToHex(const QString& text, const QString& charset) {
    const QByteArray name = iconvName(charset);
    // iconv reads an empty name as the locale's set; here it names none.
    if (name.isEmpty()) return {};
    bool known = false;
    QByteArray bytes = codepage::encode(text, name, &known);
    if (!known) return {};
    if (const QByteArray mark = leadingMark(name); !mark.isEmpty() && bytes.startsWith(mark))
        bytes.remove(0, mark.size());
    return Bytes2HexStr(bytes);
}

QString CommCtrl::HexToText(const QString& hex, const QString& charset) {
    const QByteArray name = iconvName(charset);
    if (name.isEmpty()) return {};
    bool known = false;
    QString text = codepage::decode(HexStr2Bytes(hex), name, &known);
    return known ? text : QString();
}

bool CommCtrl::KnownDataType(const QString& dataType) {
    if (dataType.isEmpty() || dataType == kHex || dataType == kUnicode) return true;
    const QByteArray name = iconvName(dataType);
    if (name.isEmpty()) return false;
    bool encodes = false;
    bool decodes = false;
    codepage::encode(QStringView(), name, &encodes);
    codepage::decode(QByteArray(), name, &decodes);
    return encodes && decodes;
}
