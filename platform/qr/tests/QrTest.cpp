#include "qr.h"

#include "codepage.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Fixture {
    const char* file;
    QByteArray text; // UTF-8, as encoded with qrencode
};

const Fixture kFixtures[] = {
    {"chinese-quote.png", QByteArray("扫描页\"二维码\"测试")},
    {"ascii.png", QByteArray("ORVANE-page-17\\path")},
};

QImage fixture(const char* file) {
    return QImage(QStringLiteral(QR_FIXTURES "/") + QString::fromLatin1(file));
}

// The code printed small in a corner of a white page, as a scanner delivers it.
QImage onPage(const QImage& code) {
    QImage page(620, 877, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(400, 620, code);
    painter.fillRect(40, 60, 300, 20, Qt::black); // some print beside it
    return page;
}

TEST(QrTest, TextComesBackExactlyAsEncoded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const QImage code = fixture(f.file);
        ASSERT_FALSE(code.isNull());
        EXPECT_EQ(qr::decode(code), f.text);
        const QImage page = onPage(code);
        EXPECT_EQ(qr::decode(page), f.text);
        const QString bmp = dir.filePath(QStringLiteral("page.bmp"));
        ASSERT_TRUE(page.save(bmp, "BMP"));
        EXPECT_EQ(qr::decodeFile(bmp), f.text);
    }
}

// A code that names no character set and whose bytes are no UTF-8 holds text in the ANSI code
// page (GBK for Chinese codes); bytes that are no text there either keep the decoder's reading.
TEST(QrTest, OtherBytesAreReadInTheAnsiCodePage) {
    struct Case {
        const char* file;
        QByteArray codePage; // the ANSI code page set
        QByteArray text;     // UTF-8
    };
    const Case cases[] = {
        {"gbk.png", "CP936", QByteArray("扫码：中文“测试”")},
        {"big5.png", "BIG5", QByteArray("掃碼測試「繁體」")},
        {"latin1.png", "CP936", QByteArray("caf\xC3\xA9")}, // E9 alone is no GBK character
        {"chinese-quote.png", "CP936", QByteArray("扫描页\"二维码\"测试")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        codepage::setAnsiName(c.codePage);
        EXPECT_EQ(qr::decode(onPage(fixture(c.file))), c.text);
    }
    codepage::setAnsiName({});
}

TEST(QrTest, NothingToReadGivesNoText) {
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(qr::decode(blank), std::nullopt);
    EXPECT_EQ(qr::decode(QImage()), std::nullopt);
    EXPECT_EQ(qr::decodeFile(QStringLiteral(QR_FIXTURES "/missing.png")), std::nullopt);
    EXPECT_EQ(qr::decodeFile(QStringLiteral(QR_FIXTURES "/../QrTest.cpp")), std::nullopt);
}

} // namespace
