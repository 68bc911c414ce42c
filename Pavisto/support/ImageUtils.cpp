/*
 * Fills the shared encoder's picture texts with this program's constants and passes the picture,
 * quality and format through to it unchanged.
 */
#include "support/ImageUtils.h"

#include "shared/ImageUtils.h"

namespace pavisto::ImageUtils {

QByteArray PictureToBytes(const QImage& picture, int quality, const QString& format) {
    ::ImageUtils::PictureTexts texts;
    const QString maker = QString::fromUtf16(kMakerText);
    texts.copyright = maker;
    texts.artist = QString::fromUtf16(kArtistText);
    texts.description = maker;
    texts.make = maker;
    texts.model = maker;
    texts.software = QString::fromUtf16(kSoftwareText);
    return ::ImageUtils::PictureToBytes(picture, quality, format, texts);
}

} // namespace pavisto::ImageUtils
