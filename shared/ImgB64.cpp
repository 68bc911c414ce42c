#include "ImgB64.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QString encode(const QByteArray& bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QByteArray out;
    out.reserve((n + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        out.append(kTable[in[i] >> 2]);
        out.append(kTable[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        out.append(kTable[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)]);
        out.append(kTable[in[i + 2] & 63]);
    }
    if (n - i == 1) {
        out.append(kTable[in[i] >> 2]);
        out.append(kTable[(in[i] & 3) << 4]);
        out.append("==");
    } else if (n - i == 2) {
        out.append(kTable[in[i] >> 2]);
        out.append(kTable[((in[i] & 3) << 4) | (in[i + 1] >> 4)]);
        out.append(kTable[(in[i + 1] & 15) << 2]);
        out.append('=');
    }
    return QString::fromLatin1(out);
}

} // namespace

QString ImgB64::BytesEncode(const QByteArray& pbArrayInput) const {
    if (pbArrayInput.isEmpty()) throw ImgB64Error(9, QStringLiteral("Subscript out of range"));
    return encode(pbArrayInput);
}

QString ImgB64::ImgEncode(const QString& strPathName) const {
    QFile file(strPathName);
    if (!QFileInfo(file).isFile()) throw ImgB64Error(53, QStringLiteral("File not found"));
    if (!file.open(QIODevice::ReadOnly)) throw ImgB64Error(75, QStringLiteral("Path/File access error"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw ImgB64Error(75, QStringLiteral("Path/File access error"));
    return BytesEncode(bytes);
}

void ImgB64::MakeImg(const QString& NewImageName, const QString& ImgB64Str) const {
    QString text = ImgB64Str;
    text.remove(QLatin1String("\r\n"));
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return;
    // A shorter picture written over a longer one must not keep the old tail.
    QSaveFile file(NewImageName);
    if (!file.open(QIODevice::WriteOnly)) return;
    if (file.write(decoded.decoded) != decoded.decoded.size()) return;
    file.commit();
}
