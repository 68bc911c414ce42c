#include "ImgB64.h"

#include "userfs.h"

namespace {

// Pictures of a whole screen or a scanned page are a few MiB; this bounds what one read may take.
constexpr qint64 kMaxFileBytes = 64 << 20;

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
    QByteArray bytes;
    switch (userfs::readFile(strPathName, kMaxFileBytes, bytes)) {
    case userfs::Read::Ok:
        return BytesEncode(bytes);
    case userfs::Read::Missing:
    case userfs::Read::NoFile:
        throw ImgB64Error(53, QStringLiteral("File not found"));
    case userfs::Read::Refused:
    case userfs::Read::Failed:
        break;
    }
    throw ImgB64Error(75, QStringLiteral("Path/File access error"));
}

void ImgB64::MakeImg(const QString& NewImageName, const QString& ImgB64Str) const {
    QString text = ImgB64Str;
    text.remove(QLatin1String("\r\n"));
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return;
    // A shorter picture written over a longer one must not keep the old tail.
    userfs::replaceFile(NewImageName, decoded.decoded);
}
