#include "imaging.h"

#include "codepage.h"

#include <QBuffer>
#include <QImageWriter>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace imaging {
namespace {

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
struct ExifMemRelease {
    void operator()(ExifMem* mem) const { exif_mem_unref(mem); }
};

// Where a tag lives: the picture's own tags in IFD 0, the date of taking in the EXIF IFD.
bool ifdOf(uint16_t tag, ExifIfd& ifd) {
    switch (tag) {
    case kTagCopyright:
    case kTagArtist:
    case kTagImageDescription:
    case kTagMake:
    case kTagModel:
    case kTagSoftware:
        ifd = EXIF_IFD_0;
        return true;
    case kTagDateTimeOriginal:
        ifd = EXIF_IFD_EXIF;
        return true;
    default:
        return false;
    }
}

// One ASCII entry holding the text in the ANSI code page and its NUL; a later property of the
// same tag replaces an earlier one, as setting a property item again does.
bool addAscii(ExifData* data, ExifMem* mem, ExifIfd ifd, uint16_t tag, const QString& text) {
    const QByteArray bytes = codepage::toAnsi(text) + '\0';
    ExifContent* content = data->ifd[ifd];
    if (ExifEntry* old = exif_content_get_entry(content, ExifTag(tag)))
        exif_content_remove_entry(content, old);
    ExifEntry* entry = exif_entry_new_mem(mem);
    if (!entry) return false;
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, ExifLong(bytes.size())));
    if (!entry->data) {
        exif_entry_unref(entry);
        return false;
    }
    std::memcpy(entry->data, bytes.constData(), size_t(bytes.size()));
    entry->size = unsigned(bytes.size());
    entry->components = static_cast<unsigned long>(bytes.size());
    entry->format = EXIF_FORMAT_ASCII;
    entry->tag = ExifTag(tag);
    exif_content_add_entry(content, entry);
    exif_entry_unref(entry); // the content holds it now
    return true;
}

// The APP1 segment (marker, length, "Exif\0\0" and the TIFF structure) with the properties;
// empty when none of them is stored or the segment would exceed a JPEG segment's size.
QByteArray exifSegment(const QList<TextProperty>& properties) {
    std::unique_ptr<ExifData, ExifDataRelease> data(exif_data_new());
    std::unique_ptr<ExifMem, ExifMemRelease> mem(exif_mem_new_default());
    if (!data || !mem) return {};
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    bool any = false;
    for (const TextProperty& p : properties) {
        ExifIfd ifd;
        if (ifdOf(p.tag, ifd) && addAscii(data.get(), mem.get(), ifd, p.tag, p.text)) any = true;
    }
    if (!any) return {};
    unsigned char* raw = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &raw, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> saved(raw, &std::free);
    constexpr unsigned int kMaxPayload = 0xFFFF - 2; // the length field counts itself
    if (!saved || size == 0 || size > kMaxPayload) return {};
    QByteArray segment;
    segment.reserve(qsizetype(size) + 4);
    segment.append(char(0xFF)).append(char(0xE1));
    segment.append(char((size + 2) >> 8)).append(char((size + 2) & 0xFF));
    segment.append(reinterpret_cast<const char*>(saved.get()), qsizetype(size));
    return segment;
}

// The segment goes after the start of image and the JFIF header, which must come first.
QByteArray withSegment(const QByteArray& jpeg, const QByteArray& segment) {
    if (segment.isEmpty()) return jpeg;
    auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
    qsizetype at = 2;
    if (jpeg.size() >= 6 && byteAt(2) == 0xFF && byteAt(3) == 0xE0) at = 4 + ((byteAt(4) << 8) | byteAt(5));
    if (at > jpeg.size()) return jpeg;
    QByteArray out;
    out.reserve(jpeg.size() + segment.size());
    out.append(jpeg.constData(), at);
    out.append(segment);
    out.append(jpeg.constData() + at, jpeg.size() - at);
    return out;
}

} // namespace

QByteArray encodeJpeg(const QImage& picture, int quality, const QList<TextProperty>& properties) {
    if (picture.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(quality, 0, 100));
    if (!writer.write(picture)) return {};
    buffer.close();
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return {};
    return withSegment(bytes, exifSegment(properties));
}

} // namespace imaging
