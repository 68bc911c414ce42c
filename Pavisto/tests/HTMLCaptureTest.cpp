// The web-page capture against pages served by the test itself: the whole page in one picture,
// what the page's scripts drew included, pages taller and wider than the graphics limits, elements
// fixed to the window, the bounds of a picture, and the addresses it refuses to load.
#include "HTMLCapture.h"
#include "ProgramState.h"

#include "DriveRoot.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace {

using namespace pavisto;

// The web engine must be set up before the test program's QApplication exists.
//
// Without its sandbox (as root) the engine starts its page processes itself rather than through its
// zygote process. The engine's GUI thread asks the zygote about those processes and waits for each
// answer without a limit, so a zygote that gets no turn on a busy machine holds a test still (one
// stopped by hand holds it in a read from the zygote for as long as it is stopped). A page process
// started directly that stalls gives a test that ends within its own limits.
const bool kPrepared = [] {
    HTMLCapture::PrepareProcess();
    if (::geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-zygote");
    return true;
}();

const QRgb kBands[] = {qRgb(220, 0, 0),   qRgb(0, 170, 0),   qRgb(0, 0, 220),
                       qRgb(220, 220, 0), qRgb(0, 200, 200), qRgb(200, 0, 200)};

// A page `height` pixels tall and 1200 wide whose coloured bands (500 pixels each, kBands in
// turn) a script places once the page has loaded.
QByteArray bandsPage(int height) {
    return QStringLiteral("<!doctype html><html><head><style>html,body{margin:0;padding:0}"
                          "body{width:1200px;height:%1px;background:#fff}</style></head><body><script>"
                          "addEventListener('load',function(){var "
                          "c=['#dc0000','#00aa00','#0000dc','#dcdc00','#00c8c8','#c800c8'];"
                          "for(var y=0,i=0;y<%1;y+=500,i++){var d=document.createElement('div');"
                          "d.style.cssText='position:absolute;left:0;width:1200px;height:500px;top:'+y+'px;"
                          "background:'+c[i%6];"
                          "document.body.appendChild(d);}});</script></body></html>")
        .arg(height)
        .toUtf8();
}

// A page 1200 x 12000 pixels of kBands (500 pixels each) under a header fixed to the window,
// 100 pixels of kHeader, drawn once the page has loaded.
const QRgb kHeader = qRgb(250, 130, 0);
QByteArray fixedHeaderPage() {
    return QByteArray(
        "<!doctype html><html><head><style>html,body{margin:0;padding:0}"
        "body{width:1200px;height:12000px;background:#fff}"
        "#h{position:fixed;left:0;top:0;width:100%;height:100px;background:#fa8200;z-index:9}</style></head>"
        "<body><div id=h></div><script>"
        "addEventListener('load',function(){var "
        "c=['#dc0000','#00aa00','#0000dc','#dcdc00','#00c8c8','#c800c8'];"
        "for(var y=0,i=0;y<12000;y+=500,i++){var d=document.createElement('div');"
        "d.style.cssText='position:absolute;left:0;width:1200px;height:500px;top:'+y+'px;background:'+c[i%6];"
        "document.body.appendChild(d);}});</script></body></html>");
}

// A page `width` x `height` pixels, green, with a blue block in the 100 columns before `blockEnd`.
QByteArray widePage(int width, int height, int blockEnd) {
    return QStringLiteral("<!doctype html><html><head><style>html,body{margin:0;padding:0}"
                          "body{width:%1px;height:%2px;background:#00aa00;position:relative}"
                          "#m{position:absolute;left:%3px;top:0;width:100px;height:%2px;background:#0000dc}"
                          "</style></head><body><div id=m></div></body></html>")
        .arg(width)
        .arg(height)
        .arg(blockEnd - 100)
        .toUtf8();
}

// Serves fixed pages by path over HTTP/1.0, each once its whole request head has come (it may come
// in pieces).
class PageServer : public QTcpServer {
public:
    explicit PageServer(std::map<QByteArray, QByteArray> pages) : m_pages(std::move(pages)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->peek(s->bytesAvailable()).contains("\r\n\r\n")) return;
                    const QByteArray path = s->readAll().split(' ').value(1);
                    const QByteArray body = m_pages.count(path) ? m_pages[path] : QByteArray("missing");
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    QObject::disconnect(s, &QTcpSocket::readyRead, s, nullptr);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    std::map<QByteArray, QByteArray> m_pages;
};

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 16 && std::abs(qGreen(a) - qGreen(b)) <= 16 &&
           std::abs(qBlue(a) - qBlue(b)) <= 16;
}

class HTMLCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { pavisto::ResetProgramState(); }
    QByteArray capFile() const {
        QFile f(m_root.path() + "/Pavisto/cap.jpg");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Every band of a page from bandsPage(height) where it belongs, across the whole width.
    void expectBands(const QImage& shot, int height) {
        ASSERT_EQ(shot.size(), QSize(1200, height));
        for (int y = 250, i = 0; y < height; y += 500, ++i)
            for (int x : {2, 600, 1197}) // 1197: where a scroll bar would be
                EXPECT_TRUE(near(shot.pixel(x, y), kBands[i % 6]))
                    << "band " << i << " at " << x << "," << y << ": " << std::hex << shot.pixel(x, y);
    }

    DriveRoot m_root;
    PageServer m_server{
        {{"/bands", bandsPage(3000)},
         {"/tall", bandsPage(20000)},
         {"/fixed", fixedHeaderPage()},
         {"/wide", widePage(6000, 1000, 6000)},
         {"/too-wide", widePage(70000, 600, HTMLCapture::kMaxSide)},
         {"/leave",
          "<!doctype html><body style='margin:0;width:1200px;height:1000px;background:#00aa00'><script>"
          "location.href='file:///etc/hostname';</script></body>"}}};
};

TEST_F(HTMLCaptureTest, TheWholePageComesOutWithWhatItsScriptsDrew) {
    HTMLCapture capture;
    const QString result = capture.CaptureByUrl(m_server.url("/bands"));
    const QByteArray bytes = capFile();
    EXPECT_EQ(result, QString::fromLatin1(bytes.toBase64()));
    EXPECT_TRUE(bytes.startsWith("\xff\xd8\xff"));
    expectBands(QImage::fromData(bytes), 3000);
    EXPECT_EQ(pavisto::LastErrorText(), "0");
}

TEST_F(HTMLCaptureTest, APageTallerThanATextureComesOutWhole) {
    HTMLCapture capture;
    capture.CaptureByUrl(m_server.url("/tall"));
    expectBands(QImage::fromData(capFile()), 20000);
}

// The page is laid out in a window of its own size: the fixed header once, at the top, and the
// content under it everywhere else (also where a window of one texture's height would end).
TEST_F(HTMLCaptureTest, AnElementFixedToTheWindowAppearsOnce) {
    HTMLCapture capture;
    capture.CaptureByUrl(m_server.url("/fixed"));
    const QImage shot = QImage::fromData(capFile());
    ASSERT_EQ(shot.size(), QSize(1200, 12000));
    EXPECT_TRUE(near(shot.pixel(600, 50), kHeader)) << std::hex << shot.pixel(600, 50);
    for (int y : {150, 4096 + 50, 7904 + 50, 8192 + 50, 11950})
        EXPECT_TRUE(near(shot.pixel(600, y), kBands[(y / 500) % 6]))
            << y << ": " << std::hex << shot.pixel(600, y);
    EXPECT_EQ(pavisto::LastErrorText(), "0");
}

TEST_F(HTMLCaptureTest, AWidePageComesOutToItsRightEdge) {
    HTMLCapture capture;
    capture.CaptureByUrl(m_server.url("/wide"));
    const QImage shot = QImage::fromData(capFile());
    ASSERT_EQ(shot.size(), QSize(6000, 1000));
    for (int x : {10, 4096 + 10, 5850})
        EXPECT_TRUE(near(shot.pixel(x, 500), kBands[1])) << x << ": " << std::hex << shot.pixel(x, 500);
    EXPECT_TRUE(near(shot.pixel(5995, 500), kBands[2])) << std::hex << shot.pixel(5995, 500);
}

// What a picture cannot hold is cut, and the run says so. (A picture this wide is read in parts:
// a whole one is beyond what an image reader takes by default.)
TEST_F(HTMLCaptureTest, APageWiderThanAPictureMayBeIsCutAtItsBound) {
    HTMLCapture capture;
    capture.CaptureByUrl(m_server.url("/too-wide"));
    const QByteArray bytes = capFile();
    auto part = [&bytes](const QRect& rect) {
        QBuffer buffer(const_cast<QByteArray*>(&bytes));
        QImageReader reader(&buffer);
        reader.setClipRect(rect);
        return reader.read();
    };
    QBuffer buffer(const_cast<QByteArray*>(&bytes));
    EXPECT_EQ(QImageReader(&buffer).size(), QSize(HTMLCapture::kMaxSide, 600));
    const QImage left = part({0, 0, 600, 600});
    const QImage right = part({HTMLCapture::kMaxSide - 600, 0, 600, 600});
    ASSERT_FALSE(left.isNull() || right.isNull());
    EXPECT_TRUE(near(left.pixel(10, 300), kBands[1])) << std::hex << left.pixel(10, 300);
    EXPECT_TRUE(near(right.pixel(595, 300), kBands[2])) << std::hex << right.pixel(595, 300);
    EXPECT_TRUE(near(right.pixel(400, 300), kBands[1])) << std::hex << right.pixel(400, 300);
    EXPECT_TRUE(pavisto::LastErrorText().startsWith("4the page is 70000 x 600 pixels"))
        << pavisto::LastErrorText().toStdString();
}

// A page beyond the bounds keeps its top left part, the whole width where that fits.
TEST(HTMLCapturePictureSizeTest, APageBeyondTheBoundsIsCut) {
    constexpr int side = HTMLCapture::kMaxSide;
    const int rowsAtFullSide = int(HTMLCapture::kMaxPixels / side);
    const struct {
        QSize page, picture;
    } cases[] = {
        {{1200, 12000}, {1200, 12000}}, {{6000, 1000}, {6000, 1000}},
        {{1000, side}, {1000, side}},   {{1000, side + 1}, {1000, side}},
        {{side + 500, 10}, {side, 10}}, {{side, side}, {side, rowsAtFullSide}},
        {{8192, 8192}, {8192, 8192}},   {{8192, 8193}, {8192, 8192}},
        {{0, 500}, {0, 500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLCapture::PictureSize(c.page), c.picture) << c.page.width() << " x " << c.page.height();
}

TEST_F(HTMLCaptureTest, OnlyWebAddressesAreLoaded) {
    HTMLCapture capture;
    ASSERT_TRUE(QDir().mkpath(m_root.path() + "/Pavisto"));
    for (const char* address : {"file:///etc/passwd", "FILE:///etc/passwd", "/etc/passwd",
                                "ftp://127.0.0.1/x", "data:text/html,<p>x</p>", "javascript:1", "about:blank",
                                "view-source:http://a.test/", "http:///etc/passwd", ""}) {
        QFile old(m_root.path() + "/Pavisto/cap.jpg");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old picture");
        old.close();
        pavisto::ResetProgramState();
        EXPECT_EQ(capture.CaptureByUrl(QString::fromLatin1(address)), "") << address;
        EXPECT_EQ(capFile(), QByteArray()) << address;
        EXPECT_NE(pavisto::LastErrorText(), "0") << address;
    }
    // A web page that sends the browser to a local file stays where it was.
    capture.CaptureByUrl(m_server.url("/leave"));
    const QImage shot = QImage::fromData(capFile());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(near(shot.pixel(10, 10), kBands[1])) << std::hex << shot.pixel(10, 10);
}

TEST_F(HTMLCaptureTest, APageWhoseScriptNeverEndsStillGivesAPicture) {
    HTMLCapture capture;
    capture.CaptureByUrl(m_server.url("/spin"));
    EXPECT_FALSE(QImage::fromData(capFile()).isNull());
}

} // namespace
