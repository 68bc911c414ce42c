#pragma once
// Picture encoding of the capture program: the system's encoder with this program's own texts.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace pavisto::ImageUtils {

// The first maker text (copyright, description, make, model) and the second (software).
inline constexpr char16_t kMakerText[] = u"Pavisto 截图";
inline constexpr char16_t kSoftwareText[] = u"Pavisto 1.0";
// The artist text of every picture.
inline constexpr char16_t kArtistText[] = u"使用Pavisto WEB截图插件截取";

// The picture as the bytes of a file by the format text (exact): "png" PNG, "gif" GIF, any other
// text JPEG; the quality (clamped to 0..100) holds for "jpg" alone, other texts get the encoder's
// default. Carries this program's texts and the time of encoding. Empty for a null picture or
// when encoding fails.
QByteArray PictureToBytes(const QImage& picture, int quality, const QString& format);

} // namespace pavisto::ImageUtils
