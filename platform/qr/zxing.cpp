#include "qr.h"

#include "codepage.h"

#include <QStringDecoder>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

namespace qr {
namespace {

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only describes the work; the conversion to a text does it, and finds the errors.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

std::optional<QByteArray> decode(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    if (result.hasECI()) return QByteArray::fromStdString(result.text());
    const ZXing::ByteArray& raw = result.bytes();
    const QByteArray bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    if (isUtf8(bytes)) return bytes;
    // Codes of this region are mostly written in the system's code page (GBK for Chinese texts),
    // which a guess from a few bytes does not find.
    const QString ansi = codepage::fromAnsi(bytes);
    if (codepage::toAnsi(ansi) == bytes) return ansi.toUtf8();
    // No text in the code page either: the decoder's guess where it found one, else the
    // standard's own reading of such codes, Latin-1.
    const QByteArray guessed = QByteArray::fromStdString(result.text());
    if (isUtf8(guessed)) return guessed;
    return QString::fromLatin1(bytes).toUtf8();
}

std::optional<QByteArray> decodeFile(const QString& path) {
    QImage picture;
    if (!picture.load(path)) return std::nullopt;
    return decode(picture);
}

} // namespace qr
