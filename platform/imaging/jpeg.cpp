#include "imaging.h"

#include "codepage.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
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

// The payload of the APP1 segment ("Exif\0\0" and the TIFF structure) with the properties;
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
    return QByteArray(reinterpret_cast<const char*>(saved.get()), qsizetype(size));
}

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// encode, which then gives up. No object with a destructor lives between the jump and its target.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->back, 1);
}

// How the rows of a picture in a direct format (below) reach libjpeg: as they lie in its memory,
// so that no pixel is converted by us. 32-bit pictures as BGRX (QImage's RGB32 on a little-endian
// machine; the alpha byte is skipped), RGB888 as RGB, grey pictures as one channel.
struct RowLayout {
    J_COLOR_SPACE space;
    int components;
};

RowLayout rowLayout(QImage::Format format) {
    switch (format) {
    case QImage::Format_Grayscale8:
        return {JCS_GRAYSCALE, 1};
    case QImage::Format_RGB888:
        return {JCS_RGB, 3};
    default: // RGB32 and ARGB32
        return {Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB, 4};
    }
}

// The formats the encoder reads directly; any other picture is converted to one of them first.
QImage directFormat(const QImage& picture) {
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
    case QImage::Format_Grayscale8:
        return picture;
    case QImage::Format_Grayscale16:
        return picture.convertToFormat(QImage::Format_Grayscale8);
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8: {
        const QList<QRgb> colours = picture.colorTable();
        const bool grey = std::all_of(colours.begin(), colours.end(), [](QRgb c) { return qIsGray(c); });
        return picture.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    }
    default:
        // Premultiplied and other layouts: RGB888 holds the colours as they are shown.
        return picture.convertToFormat(QImage::Format_RGB888);
    }
}

// The JFIF density in dots per inch, from the picture's dots per metre (0 when it has none).
unsigned short dotsPerInch(int dotsPerMetre) {
    return dotsPerMetre > 0 ? static_cast<unsigned short>(std::min(dotsPerMetre * 0.0254 + 0.5, 65535.0)) : 0;
}

// Hands every row of the picture to libjpeg.
void writeRows(jpeg_compress_struct* cinfo, const QImage& picture) {
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(picture.constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
}

// libjpeg's output written straight into a byte array that grows by doubling, so the picture is
// neither copied at the end nor moved into fresh memory at every growth.
struct ByteArrayDestination {
    jpeg_destination_mgr manager;
    QByteArray* bytes;
};

void startOutput(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    dest->manager.next_output_byte = reinterpret_cast<JOCTET*>(dest->bytes->data());
    dest->manager.free_in_buffer = size_t(dest->bytes->size());
}

// Called when the array is full.
boolean growOutput(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    const qsizetype used = dest->bytes->size();
    dest->bytes->resize(used * 2);
    dest->manager.next_output_byte = reinterpret_cast<JOCTET*>(dest->bytes->data()) + used;
    dest->manager.free_in_buffer = size_t(dest->bytes->size() - used);
    return TRUE;
}

void endOutput(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    dest->bytes->resize(dest->bytes->size() - qsizetype(dest->manager.free_in_buffer));
}

// A first size for the output: about what a photo takes at a high quality, so that most pictures
// need no growth.
qsizetype firstOutputSize(const QImage& picture) {
    const qsizetype pixels = qsizetype(picture.width()) * picture.height();
    return std::max<qsizetype>(64 * 1024, pixels / 3);
}

// Encodes `picture` (in a direct format) into `out`. False when libjpeg reports an error.
bool compress(const QImage& picture, int quality, const QByteArray& exif, QByteArray* out) {
    jpeg_compress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    ByteArrayDestination dest{{}, out};
    dest.manager.init_destination = startOutput;
    dest.manager.empty_output_buffer = growOutput;
    dest.manager.term_destination = endOutput;
    cinfo.dest = &dest.manager;
    const RowLayout layout = rowLayout(picture.format());
    cinfo.image_width = JDIMENSION(picture.width());
    cinfo.image_height = JDIMENSION(picture.height());
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    const unsigned short xDensity = dotsPerInch(picture.dotsPerMeterX());
    const unsigned short yDensity = dotsPerInch(picture.dotsPerMeterY());
    if (xDensity > 0 && yDensity > 0) {
        cinfo.density_unit = 1;
        cinfo.X_density = xDensity;
        cinfo.Y_density = yDensity;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // The EXIF segment comes right after the JFIF header, which must come first.
    if (!exif.isEmpty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                          unsigned(exif.size()));
    writeRows(&cinfo, picture);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QByteArray encodeJpeg(const QImage& picture, int quality, const QList<TextProperty>& properties) {
    if (picture.isNull() || picture.width() > JPEG_MAX_DIMENSION || picture.height() > JPEG_MAX_DIMENSION)
        return {};
    const QImage rows = directFormat(picture);
    if (rows.isNull()) return {};
    QByteArray out(firstOutputSize(rows), Qt::Uninitialized);
    if (!compress(rows, std::clamp(quality, 0, 100), exifSegment(properties), &out)) return {};
    return out;
}

} // namespace imaging
