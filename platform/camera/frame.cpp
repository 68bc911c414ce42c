#include "camera.h"
#include "sources.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace camera {

namespace {

void putLe(char* at, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = char((value >> (8 * i)) & 0xff);
}

} // namespace

QByteArray bmpFile(const Frame& frame) {
    if (frame.isNull()) return {};
    constexpr int kFileHeader = 14;
    constexpr int kInfoHeader = 40;
    QByteArray out(kFileHeader + kInfoHeader, '\0');
    char* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    putLe(h + 2, quint32(kFileHeader + kInfoHeader + frame.bits.size()), 4);
    putLe(h + 10, kFileHeader + kInfoHeader, 4);
    char* info = h + kFileHeader;
    putLe(info, kInfoHeader, 4);
    putLe(info + 4, quint32(frame.width), 4);
    putLe(info + 8, quint32(frame.height), 4); // positive: rows bottom first
    putLe(info + 12, 1, 2);                    // planes
    putLe(info + 14, 24, 2);                   // bits per pixel; no compression, no palette
    putLe(info + 20, quint32(frame.bits.size()), 4);
    out.append(frame.bits);
    return out;
}

bool writeBmp(const Frame& frame, const QString& path) {
    return !frame.isNull() && detail::writePrivateFile(path, bmpFile(frame));
}

namespace detail {

Frame packRgb24(const unsigned char* rgb, int width, int height, qsizetype stride, int rotation,
                const SampleTable* table) {
    Frame frame;
    if (!rgb || width <= 0 || height <= 0) return frame;
    const bool turned = rotation == 90 || rotation == 270;
    frame.width = turned ? height : width;
    frame.height = turned ? width : height;
    const qsizetype outStride = Frame::stride(frame.width);
    frame.bits = QByteArray(outStride * frame.height, '\0');
    auto* out = reinterpret_cast<unsigned char*>(frame.bits.data());
    // Each output pixel (x, y), counted from the top left of the turned picture, takes the source
    // pixel that a clockwise turn carries there; `step` is the source distance between output
    // neighbours x and x + 1.
    for (int y = 0; y < frame.height; ++y) {
        unsigned char* row = out + (frame.height - 1 - y) * outStride;
        const unsigned char* src;
        qsizetype step;
        switch (rotation) {
        case 90:
            src = rgb + qsizetype(height - 1) * stride + qsizetype(y) * 3;
            step = -stride;
            break;
        case 180:
            src = rgb + qsizetype(height - 1 - y) * stride + qsizetype(width - 1) * 3;
            step = -3;
            break;
        case 270:
            src = rgb + qsizetype(width - 1 - y) * 3;
            step = stride;
            break;
        default:
            src = rgb + qsizetype(y) * stride;
            step = 3;
            break;
        }
        for (int x = 0; x < frame.width; ++x, src += step, row += 3) {
            if (table) {
                row[0] = (*table)[src[2]];
                row[1] = (*table)[src[1]];
                row[2] = (*table)[src[0]];
            } else {
                row[0] = src[2];
                row[1] = src[1];
                row[2] = src[0];
            }
        }
    }
    return frame;
}

bool writePrivateFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) return false;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    bool ok = fd >= 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n;
    }
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::renameat(dir, temp.constData(), dir, name.constData()) == 0;
    if (!ok && fd >= 0) ::unlinkat(dir, temp.constData(), 0);
    ::close(dir);
    return ok;
}

} // namespace detail
} // namespace camera
