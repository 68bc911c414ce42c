#pragma once
// The picture of one page from the frames a SANE device delivers: one grey or colour frame, or a
// red, a green and a blue frame (three-pass devices). Internal to the scanner layer.

#include <QByteArray>
#include <QImage>

namespace twain {

struct FrameLayout {
    enum Format { Gray, Rgb, Red, Green, Blue };
    Format format = Gray;
    int bytesPerLine = 0;
    int pixelsPerLine = 0;
    int lines = -1; // -1: not known before the frame ends (hand scanners)
    int depth = 8;  // bits per sample: 1, 8 or 16 (16-bit samples in this machine's byte order)
};

class PageBuilder {
public:
    // Adds one whole frame. Grey pages of depth 1 become black-and-white pictures (a set bit is
    // black), other grey pages 8-bit grey, colour pages 24-bit colour in BMP's byte order
    // (BGR888); 16-bit samples keep their upper 8 bits. A frame that ends within a line loses that line.
    // False, and the page is unusable, when the layout is one SANE does not define, disagrees with the data,
    // or the colour frames of one page differ in size.
    bool addFrame(const FrameLayout& layout, const QByteArray& data);

    // The page so far (null before the first frame).
    QImage page() const { return m_page; }

private:
    QImage m_page;
};

} // namespace twain
