#include "ImageUtils.h"

#include "imaging.h"

#include <QDateTime>

#include <algorithm>

namespace ImageUtils {

QByteArray PictureToBytes(const QImage& picture, int quality, const QString& format,
                          const PictureTexts& texts) {
    if (picture.isNull()) return {};
    const QList<imaging::TextProperty> properties = {
        {imaging::kTagCopyright, texts.copyright},
        {imaging::kTagArtist, texts.artist},
        {imaging::kTagImageDescription, texts.description},
        {imaging::kTagDateTimeOriginal,
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"))},
        {imaging::kTagMake, texts.make},
        {imaging::kTagModel, texts.model},
        {imaging::kTagSoftware, texts.software},
    };
    if (format == QLatin1String("png")) return imaging::encodePng(picture, properties);
    if (format == QLatin1String("gif")) return imaging::encodeGif(picture);
    const int used =
        format == QLatin1String("jpg") ? std::clamp(quality, 0, 100) : imaging::kDefaultJpegQuality;
    return imaging::encodeJpeg(picture, used, properties);
}

} // namespace ImageUtils
