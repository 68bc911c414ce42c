#pragma once
// Pictures for encoder tests: one with the smooth shades of a photograph (thousands of colours),
// one drawn with a handful of flat colours.

#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <libexif/exif-data.h>

#include <cmath>
#include <optional>

namespace testpictures {

inline QImage photoLike(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            const double r = 0.5 + 0.5 * std::sin(6.0 * fx + 2.0 * fy);
            const double g = 0.5 + 0.5 * std::cos(4.0 * fy - 3.0 * fx);
            const double b = std::hypot(fx - 0.5, fy - 0.5) * 1.4;
            line[x] = qRgb(int(255 * r), int(255 * g), int(255 * std::min(1.0, b)));
        }
    }
    return picture;
}

inline QImage drawing(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(0, 0, width / 2, height / 3, QColor(200, 30, 40));
    painter.fillRect(width / 3, height / 2, width / 2, height / 3, QColor(20, 120, 220));
    painter.fillRect(width / 4, height / 4, width / 8, height / 8, QColor(10, 10, 10));
    painter.fillRect(width - 5, height - 5, 5, 5, QColor(250, 240, 0));
    return picture;
}

// Mean of the absolute channel differences between two pictures of one size.
inline double meanError(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// The quantisation tables of a JPEG (every DQT segment, concatenated): they follow the quality
// the encoder was given.
inline QByteArray jpegTables(const QByteArray& jpeg) {
    QByteArray tables;
    auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
    for (qsizetype at = 2; at + 4 <= jpeg.size() && byteAt(at) == 0xFF;) {
        const int marker = byteAt(at + 1);
        const qsizetype length = (byteAt(at + 2) << 8) | byteAt(at + 3);
        if (marker == 0xDB) tables += jpeg.mid(at + 4, length - 2);
        if (marker == 0xDA) break; // the compressed data follows
        at += 2 + length;
    }
    return tables;
}

// The raw bytes of one EXIF tag of a JPEG (an ASCII tag's text and its NUL), read with libexif;
// nullopt when the tag is missing or not of type ASCII.
inline std::optional<QByteArray> exifAscii(const QByteArray& jpeg, ExifIfd ifd, ExifTag tag) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                             unsigned(jpeg.size()));
    if (!data) return std::nullopt;
    std::optional<QByteArray> value;
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
        entry && entry->format == EXIF_FORMAT_ASCII)
        value = QByteArray(reinterpret_cast<const char*>(entry->data), qsizetype(entry->size));
    exif_data_unref(data);
    return value;
}

} // namespace testpictures
