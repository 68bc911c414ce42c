/*
 * Turns the raw bytes of SANE frames into a QImage, one frame per call. layoutFits first checks
 * the declared layout against the byte count. addFrame then copies or converts each line into a
 * mono, grey or BGR888 picture, and sampleAt reads one sample of any supported depth scaled to 8
 * bits. A grey or single-pass colour frame replaces the page. Red, green and blue frames each fill
 * one channel of a shared BGR888 page, so three such calls on one builder make one colour page in
 * any order.
 */
#include "PageBuilder.h"

#include <cstring>

namespace twain {
namespace {

// Sample `index` of a line, scaled to 0..255.
int sampleAt(const uchar* line, int index, int depth) {
    // At depth 1 the bits run from the top bit down: index 10 reads bit 5 of byte 1, and a set bit
    // gives 255.
    switch (depth) {
    case 1:
        return (line[index / 8] >> (7 - index % 8)) & 1 ? 255 : 0;
    case 8:
        return line[index];
    default: {
        // memcpy reads the 16-bit word without an aligned access, in this machine's byte order.
        // Only the upper 8 bits are kept, so 0xFE01 becomes 0xFE.
        uint16_t value;
        std::memcpy(&value, line + 2 * index, sizeof value);
        return value >> 8;
    }
    }
}

// Only depths 1, 8 and 16 pass. A line must hold its bits rounded up to whole bytes: 3 pixels at
// depth 1 need 1 byte, and 2 RGB pixels at depth 8 need 6. With a known line count the data must
// cover lines × bytesPerLine, and bytes beyond that are ignored. With a negative count only the
// line shape is checked here.
bool layoutFits(const FrameLayout& l, qsizetype size) {
    if (l.depth != 1 && l.depth != 8 && l.depth != 16) return false;
    if (l.pixelsPerLine <= 0 || l.bytesPerLine <= 0) return false;
    const int channels = l.format == FrameLayout::Rgb ? 3 : 1;
    const qint64 bits = qint64(l.pixelsPerLine) * channels * l.depth;
    if ((bits + 7) / 8 > l.bytesPerLine) return false;
    return l.lines < 0 || qint64(l.lines) * l.bytesPerLine <= size;
}

} // namespace

bool PageBuilder::addFrame(const FrameLayout& layout, const QByteArray& data) {
    if (!layoutFits(layout, data.size())) return false;
    const int width = layout.pixelsPerLine;
    // With an unknown height the page takes as many whole lines as the data holds: 14 bytes at 7
    // per line give 2 lines, and a trailing part line is dropped. Less than one whole line gives
    // height 0, and the frame is refused.
    const int height = int(layout.lines >= 0 ? layout.lines : data.size() / layout.bytesPerLine);
    if (height <= 0) return false;
    // Steps by bytesPerLine, so any padding at the end of a line is skipped.
    auto line = [&](int y) {
        return reinterpret_cast<const uchar*>(data.constData()) + qsizetype(y) * layout.bytesPerLine;
    };

    switch (layout.format) {
    case FrameLayout::Gray:
        if (layout.depth == 1) {
            m_page = QImage(width, height, QImage::Format_Mono);
            // Index 0 is white and index 1 black, so a set SANE bit shows as black. The bytes are
            // copied as they are, (width+7)/8 per row, and Qt's own row padding is left alone.
            m_page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            for (int y = 0; y < height; ++y)
                std::memcpy(m_page.scanLine(y), line(y), size_t((width + 7) / 8));
        } else {
            m_page = QImage(width, height, QImage::Format_Grayscale8);
            for (int y = 0; y < height; ++y) {
                uchar* out = m_page.scanLine(y);
                if (layout.depth == 8) {
                    std::memcpy(out, line(y), size_t(width));
                } else {
                    for (int x = 0; x < width; ++x)
                        out[x] = uchar(sampleAt(line(y), x, layout.depth));
                }
            }
        }
        return !m_page.isNull();
    case FrameLayout::Rgb:
        m_page = QImage(width, height, QImage::Format_BGR888);
        for (int y = 0; y < height; ++y) {
            uchar* out = m_page.scanLine(y);
            const uchar* in = line(y);
            // Input advances 3 bytes per pixel at depth 8 and 6 at depth 16. The output is written
            // blue first, so red lands in out[2].
            for (int x = 0; x < width; ++x, out += 3, in += layout.depth == 8 ? 3 : 6) {
                if (layout.depth == 8) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                } else {
                    // `in` points at the pixel, so sample indices 0, 1 and 2 are its red, green
                    // and blue words.
                    out[0] = uchar(sampleAt(in, 2, layout.depth));
                    out[1] = uchar(sampleAt(in, 1, layout.depth));
                    out[2] = uchar(sampleAt(in, 0, layout.depth));
                }
            }
        }
        return !m_page.isNull();
    case FrameLayout::Red:
    case FrameLayout::Green:
    case FrameLayout::Blue: {
        // A channel frame starts a fresh black page unless the page is already BGR888. The second
        // and third channel frames therefore land on the first one's picture, and a size mismatch
        // refuses the frame.
        if (m_page.isNull() || m_page.format() != QImage::Format_BGR888) {
            m_page = QImage(width, height, QImage::Format_BGR888);
            if (m_page.isNull()) return false;
            m_page.fill(Qt::black);
        } else if (m_page.width() != width || m_page.height() != height) {
            return false;
        }
        // BGR888 keeps blue first.
        const int channel = layout.format == FrameLayout::Red     ? 2
                            : layout.format == FrameLayout::Green ? 1
                                                                  : 0;
        for (int y = 0; y < height; ++y) {
            uchar* out = m_page.scanLine(y) + channel;
            for (int x = 0; x < width; ++x)
                out[3 * x] = uchar(sampleAt(line(y), x, layout.depth));
        }
        return true;
    }
    }
    return false;
}

} // namespace twain
