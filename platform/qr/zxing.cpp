#include "qr.h"

#include <QStringDecoder>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

namespace qr {
namespace {

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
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
    if (!result.hasECI()) {
        const ZXing::ByteArray& raw = result.bytes();
        QByteArray bytes(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
        if (isUtf8(bytes)) return bytes;
    }
    return QByteArray::fromStdString(result.text());
}

std::optional<QByteArray> decodeFile(const QString& path) {
    QImage picture;
    if (!picture.load(path)) return std::nullopt;
    return decode(picture);
}

} // namespace qr
