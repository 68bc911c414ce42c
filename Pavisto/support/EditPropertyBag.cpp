/*
 * Serializes a QImage into a byte array and back. The array holds a magic number, a version and
 * the name "pic", then the size, format, line length, colour table and packing, and last the scan
 * lines, raw or compressed. ReadP checks each header part and each size before it copies pixels,
 * and answers anything unexpected with a null image.
 */
#include "support/EditPropertyBag.h"

#include <QDataStream>
#include <QIODevice>

namespace pavisto {

namespace {

// Layout: magic, version, property name, then the picture: width, height, pixel format,
// bytes per scan line, colour table, packing and the scan lines (qCompress framing when zlib).
constexpr quint32 Magic = 0x50424147; // "PBAG"
constexpr quint8 Version = 1;
const QByteArray PropertyName = QByteArrayLiteral("pic");
// Images larger than this (per side) are refused on reading: nothing the editor writes comes near.
constexpr qint32 MaxSide = 1 << 16;

} // namespace

QByteArray EditPropertyBag::WriteP(const QImage& pic, Packing packing) const {
    QByteArray bag;
    QDataStream out(&bag, QIODevice::WriteOnly);
    // A fixed stream version keeps the encoding of the lists and byte arrays the same on writing
    // and on reading.
    out.setVersion(QDataStream::Qt_6_0);
    out << Magic << Version << PropertyName;
    // Zero width and height end the bag here; ReadP rejects sides of 0 or less and returns a null
    // image.
    if (pic.isNull()) {
        out << qint32(0) << qint32(0);
        return bag;
    }
    const auto lineBytes = qint32(pic.bytesPerLine());
    out << qint32(pic.width()) << qint32(pic.height()) << qint32(pic.format()) << lineBytes
        << pic.colorTable() << quint8(packing);
    // The bytes per line include any padding at the end of each line, and fromRawData wraps the
    // image's bits without copying them.
    const QByteArray lines = QByteArray::fromRawData(reinterpret_cast<const char*>(pic.constBits()),
                                                     qsizetype(lineBytes) * pic.height());
    if (packing == Packing::Zlib) {
        // Level 1 is zlib's fastest level.
        out << qCompress(lines, 1);
    } else {
        out << lines;
    }
    return bag;
}

QImage EditPropertyBag::ReadP(const QByteArray& bytes) const {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint8 version = 0;
    QByteArray name;
    in >> magic >> version >> name;
    if (in.status() != QDataStream::Ok || magic != Magic || version != Version || name != PropertyName)
        return {};
    qint32 width = 0, height = 0;
    in >> width >> height;
    // Both sides must be in 1..65536 before anything sized by them is built.
    if (in.status() != QDataStream::Ok || width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        return {};
    }
    qint32 format = 0, lineBytes = 0;
    QList<QRgb> colours;
    quint8 packing = 0;
    QByteArray payload;
    in >> format >> lineBytes >> colours >> packing >> payload;
    if (in.status() != QDataStream::Ok || format <= QImage::Format_Invalid ||
        format >= QImage::NImageFormats) {
        return {};
    }
    // qUncompress gives an empty array for data it cannot unpack, and the size check below then
    // rejects it.
    const QByteArray lines = packing == quint8(Packing::Zlib) ? qUncompress(payload) : payload;
    QImage pic(width, height, QImage::Format(format));
    // The new image's line length must equal the stored one, so every copied scan line starts
    // where the image expects it.
    if (pic.isNull() || pic.bytesPerLine() != lineBytes || lines.size() != qsizetype(lineBytes) * height)
        return {};
    std::copy(lines.cbegin(), lines.cend(), reinterpret_cast<char*>(pic.bits()));
    pic.setColorTable(colours);
    return pic;
}

} // namespace pavisto
