/*
 * Writes a QImage as an uncompressed BMP. 24-bit BGR, 8-bit grey and 1-bit images are written as
 * they are, and any other format is converted to BGR888 first. It builds the 14-byte file header
 * and the 40-byte info header in little-endian order, adds a palette for the grey and 1-bit
 * formats, and then writes the rows from the bottom up.
 */
#include "BmpFile.h"

#include <QtEndian>

namespace twain {
namespace {

void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

bool writeBmp(const QImage& source, QIODevice& out) {
    if (source.isNull()) return false;
    const bool native = source.format() == QImage::Format_BGR888 ||
                        source.format() == QImage::Format_Grayscale8 ||
                        source.format() == QImage::Format_Mono;
    const QImage page = native ? source : source.convertToFormat(QImage::Format_BGR888);
    const int bits = page.depth();
    // Rows are padded to a multiple of 4 bytes; e.g. a width of 10 at 24 bits gives (240 + 31) /
    // 32 * 4 = 32 bytes.
    const quint32 rowBytes = quint32((page.width() * bits + 31) / 32 * 4);
    // Rows are copied straight from the image's scan lines, so the image's line stride has to
    // equal the BMP row size, or the call returns false before writing anything.
    if (qsizetype(rowBytes) != page.bytesPerLine()) return false;
    QList<QRgb> palette;
    if (page.format() == QImage::Format_Grayscale8) {
        for (int i = 0; i < 256; ++i)
            palette << qRgb(i, i, i);
    } else if (page.format() == QImage::Format_Mono) {
        palette = page.colorTable();
        // The 1-bit palette is cut or padded to exactly two entries.
        palette.resize(2);
    }
    // Headers plus 4 bytes for each palette entry; e.g. grey gives 14 + 40 + 1024 = 1078, which is
    // the offset of the pixel data.
    const quint32 headers = 14 + 40 + quint32(palette.size()) * 4;
    const quint32 pixels = rowBytes * quint32(page.height());

    QByteArray head;
    head.append("BM", 2);
    put32(head, headers + pixels);
    put32(head, 0); // reserved
    put32(head, headers);
    put32(head, 40);
    put32(head, quint32(page.width()));
    put32(head, quint32(page.height())); // positive: bottom row first
    put16(head, 1);                      // planes
    put16(head, quint16(bits));
    put32(head, 0); // no compression
    put32(head, pixels);
    put32(head, quint32(page.dotsPerMeterX()));
    put32(head, quint32(page.dotsPerMeterY()));
    put32(head, quint32(palette.size()));
    put32(head, 0); // every colour counts
    for (QRgb c : palette) {
        // Each palette entry is stored as blue, green, red and a zero byte.
        head.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    }
    if (out.write(head) != head.size()) return false;
    // The height was written as a positive number, so the bottom scan line has to come first.
    for (int y = page.height() - 1; y >= 0; --y)
        if (out.write(reinterpret_cast<const char*>(page.constScanLine(y)), rowBytes) != qint64(rowBytes))
            return false;
    return true;
}

} // namespace twain
