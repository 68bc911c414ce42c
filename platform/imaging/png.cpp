#include "imaging.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <zlib.h>

namespace imaging {
namespace {

// PNG's own keywords where it has one for the tag's meaning.
QByteArray keywordOf(uint16_t tag) {
    switch (tag) {
    case kTagCopyright:
        return "Copyright";
    case kTagArtist:
        return "Author";
    case kTagImageDescription:
        return "Description";
    case kTagDateTimeOriginal:
        return "Creation Time";
    case kTagMake:
        return "Make";
    case kTagModel:
        return "Model";
    case kTagSoftware:
        return "Software";
    default:
        return {};
    }
}

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(quint32(data.size()), out.data());
    out += type + data;
    const uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(out.constData() + 4),
                            uInt(out.size() - 4));
    QByteArray tail(4, Qt::Uninitialized);
    qToBigEndian(quint32(crc), tail.data());
    return out + tail;
}

// tEXt for texts that Latin-1 holds, iTXt (UTF-8, uncompressed) for the others.
QByteArray textChunk(const QByteArray& keyword, const QString& text) {
    bool latin1 = true;
    for (QChar c : text)
        if (c.unicode() > 0xFF || c.unicode() == 0) latin1 = false;
    if (latin1) return chunk("tEXt", keyword + '\0' + text.toLatin1());
    // keyword, NUL, no compression, method 0, no language tag, no translated keyword
    return chunk("iTXt", keyword + QByteArray("\0\0\0\0\0", 5) + text.toUtf8());
}

} // namespace

QByteArray encodePng(const QImage& picture, const QList<TextProperty>& properties) {
    if (picture.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    // The chunks are ours: Qt's writer turns keywords with a blank ("Creation Time") into lines of
    // its Description text.
    if (!QImageWriter(&buffer, "png").write(picture)) return {};
    QByteArray texts;
    for (const TextProperty& p : properties) {
        const QByteArray keyword = keywordOf(p.tag);
        if (!keyword.isEmpty()) texts += textChunk(keyword, p.text);
    }
    // Signature (8) and the header chunk (4 + 4 + 13 + 4) come first.
    constexpr qsizetype kAfterHeader = 8 + 25;
    if (bytes.size() < kAfterHeader || bytes.mid(12, 4) != "IHDR") return {};
    return bytes.insert(kAfterHeader, texts);
}

} // namespace imaging
