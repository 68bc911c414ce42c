#pragma once
// Picture files made from QImage: JPEG with a chosen quality, PNG and GIF, each with the text
// properties stored the way its format carries them.
//
// JPEG: EXIF tags (an APP1 segment after the JFIF header), each text in the ANSI code page
// (platform/codepage) followed by one NUL byte, of EXIF type ASCII.
// PNG: text chunks (tEXt for Latin-1 texts, iTXt in UTF-8 otherwise), keyed by the PNG keyword
// of the tag (Copyright, Author, Description, Creation Time, Software) or by the tag's EXIF name
// where PNG has no keyword (Make, Model).
// GIF: a palette of at most 256 colours, exact when the picture has no more colours than that,
// otherwise chosen by median cut; GIF has no place for the properties.
//
// Every encoder gives an empty array for a null picture or when encoding fails. Pure functions:
// they may run on any thread.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>

namespace imaging {

// Tags of the text properties (EXIF/TIFF numbering).
inline constexpr uint16_t kTagCopyright = 0x8298;
inline constexpr uint16_t kTagArtist = 0x013B;
inline constexpr uint16_t kTagImageDescription = 0x010E;
inline constexpr uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr uint16_t kTagMake = 0x010F;
inline constexpr uint16_t kTagModel = 0x0110;
inline constexpr uint16_t kTagSoftware = 0x0131;

// One text property. Only the tags above are stored; any other tag (0 among them) is left out.
struct TextProperty {
    uint16_t tag = 0;
    QString text;
};

// The JPEG encoder's own quality, used when no quality is asked for.
inline constexpr int kDefaultJpegQuality = 75;

// JPEG of the picture at `quality` (0 to 100; a value outside is clamped), with the properties
// as EXIF tags. Grey pictures stay one-channel; an alpha channel is dropped.
QByteArray encodeJpeg(const QImage& picture, int quality, const QList<TextProperty>& properties);

// PNG of the picture with the properties as text chunks; pixels are kept exactly.
QByteArray encodePng(const QImage& picture, const QList<TextProperty>& properties);

// GIF of the picture (one frame, no transparency: an alpha channel is dropped).
QByteArray encodeGif(const QImage& picture);

} // namespace imaging
