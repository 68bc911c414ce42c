#include "PageBuilder.h"
#include "BmpFile.h"
#include "SaneOptions.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using twain::FrameLayout;
using twain::PageBuilder;

QByteArray words16(std::initializer_list<uint16_t> values) {
    QByteArray out;
    for (uint16_t v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v); // this machine's byte order, as SANE sends
    return out;
}

TEST(PageBuilderTest, FramesBecomeThePagePicture) {
    struct Case {
        const char* name;
        FrameLayout layout;
        QByteArray data;
        QImage::Format format;
        QList<QRgb> pixels; // row by row
    };
    const Case cases[] = {
        // 1-bit grey: a set bit is black; 3 pixels in a padded byte per line.
        {"lineart",
         {FrameLayout::Gray, 2, 3, 2, 1},
         QByteArray("\xA0\x00\x40\xFF", 4),
         QImage::Format_Mono,
         {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0),
          qRgb(255, 255, 255)}},
        // 16-bit grey keeps the upper byte of each sample.
        {"grey16",
         {FrameLayout::Gray, 4, 2, 1, 16},
         words16({0x12FF, 0xFE01}),
         QImage::Format_Grayscale8,
         {qRgb(0x12, 0x12, 0x12), qRgb(0xFE, 0xFE, 0xFE)}},
        // Colour lines longer than their pixels (padding), height unknown until the data ends.
        {"rgb padded",
         {FrameLayout::Rgb, 7, 2, -1, 8},
         QByteArray("\x01\x02\x03\x04\x05\x06\xEE\x07\x08\x09\x0A\x0B\x0C\xEE", 14),
         QImage::Format_BGR888,
         {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9), qRgb(10, 11, 12)}},
        {"rgb16",
         {FrameLayout::Rgb, 6, 1, 1, 16},
         words16({0xFF00, 0x8000, 0x0100}),
         QImage::Format_BGR888,
         {qRgb(0xFF, 0x80, 0x01)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageBuilder builder;
        ASSERT_TRUE(builder.addFrame(c.layout, c.data));
        const QImage page = builder.page();
        EXPECT_EQ(page.format(), c.format);
        ASSERT_EQ(page.width() * page.height(), c.pixels.size());
        for (int i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(page.pixel(i % page.width(), i / page.width()), c.pixels[i]) << i;
    }
}

TEST(PageBuilderTest, ThreeFramesMakeOneColourPage) {
    PageBuilder builder;
    // Green first, as some three-pass devices send it.
    ASSERT_TRUE(builder.addFrame({FrameLayout::Green, 2, 2, 1, 8}, QByteArray("\x10\x20", 2)));
    ASSERT_TRUE(builder.addFrame({FrameLayout::Blue, 2, 2, 1, 8}, QByteArray("\x30\x40", 2)));
    ASSERT_TRUE(builder.addFrame({FrameLayout::Red, 2, 2, 1, 8}, QByteArray("\x50\x60", 2)));
    EXPECT_EQ(builder.page().pixel(0, 0), qRgb(0x50, 0x10, 0x30));
    EXPECT_EQ(builder.page().pixel(1, 0), qRgb(0x60, 0x20, 0x40));
    // A colour frame of another size does not fit the page.
    EXPECT_FALSE(builder.addFrame({FrameLayout::Red, 3, 3, 1, 8}, QByteArray("\x01\x02\x03", 3)));
}

TEST(PageBuilderTest, LayoutsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        FrameLayout layout;
        qsizetype bytes;
    };
    const Case cases[] = {
        {"depth 4", {FrameLayout::Gray, 4, 8, 1, 4}, 4},
        {"line too short", {FrameLayout::Rgb, 5, 2, 1, 8}, 5},
        {"fewer bytes than lines", {FrameLayout::Gray, 4, 4, 3, 8}, 8},
        {"no whole line", {FrameLayout::Gray, 4, 4, -1, 8}, 3},
    };
    for (const Case& c : cases) {
        PageBuilder builder;
        EXPECT_FALSE(builder.addFrame(c.layout, QByteArray(c.bytes, '\0'))) << c.name;
    }
}

// Each kind of page read back by Qt's BMP reader: odd widths catch a missing row padding, the
// colour case a swapped red and blue, the black-and-white one an upside-down palette.
TEST(BmpFileTest, PagesReadBackPixelForPixel) {
    auto pattern = [](QImage picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y,
                                 picture.format() == QImage::Format_Mono
                                     ? (x + y) % 2
                                     : qRgb(40 * x, 90 + 30 * y, 200 - 20 * x));
        return picture;
    };
    QImage mono(5, 3, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const QImage cases[] = {
        pattern(QImage(5, 3, QImage::Format_BGR888)),
        pattern(QImage(3, 4, QImage::Format_RGB888)), // converted on the way
        pattern(QImage(5, 3, QImage::Format_RGB32)).convertToFormat(QImage::Format_Grayscale8),
        pattern(mono),
    };
    for (const QImage& page : cases) {
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        ASSERT_TRUE(twain::writeBmp(page, file));
        const QImage back = QImage::fromData(file.data(), "BMP");
        ASSERT_EQ(back.size(), page.size()) << page.format();
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), page.convertToFormat(QImage::Format_RGB32))
            << page.format();
    }
}

TEST(FeederEntryTest, TheOneSidedFeederIsPreferred) {
    struct Case {
        QStringList sources;
        int entry;
    };
    const Case cases[] = {
        {{"Flatbed", "Automatic Document Feeder"}, 1},
        {{"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}, 1},
        {{"ADF Duplex", "Flatbed", "ADF"}, 2},
        {{"Flatbed", "ADF Duplex"}, 1},
        {{"Flatbed", "Document Feeder"}, 1},
        {{"Flatbed", "Transparency Adapter"}, -1},
        {{}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(twain::options::feederEntry(c.sources), c.entry) << c.sources.join(u',').toStdString();
}

} // namespace
