// Serving a copied picture after the run: until another program takes the clipboard, a clipboard
// manager is there, or the time limit. Other programs are xclip on the test's own X server.

#include "ClipboardKeeper.h"

#include "EventWait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace pavisto;

QImage Picture() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 30));
    return image;
}

// Runs xclip with the arguments, feeding it `input`, and serves events until it ends; its output.
QByteArray Xclip(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    if (!xclip.waitForStarted()) return {};
    xclip.write(input);
    xclip.closeWriteChannel();
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return xclip.readAllStandardOutput();
}

class ClipboardKeeperTest : public testing::Test {
protected:
    void SetUp() override { QGuiApplication::clipboard()->setImage(Picture()); }
};

TEST_F(ClipboardKeeperTest, ServesUntilAnotherProgramTakesTheClipboard) {
    ClipboardKeeper keeper([] { return false; });
    QSignalSpy finished(&keeper, &ClipboardKeeper::finished);
    keeper.Start();
    serveEvents(100);
    EXPECT_TRUE(keeper.isServing());

    // Another program pastes: the picture comes from this process.
    const QByteArray png = Xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                  QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
    EXPECT_EQ(QImage::fromData(png).convertToFormat(QImage::Format_RGB32), Picture());
    EXPECT_TRUE(keeper.isServing());

    // Another program copies: nothing is left to serve.
    Xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "text");
    EXPECT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(keeper.isServing());
}

TEST_F(ClipboardKeeperTest, EndsAtTheLimit) {
    ClipboardKeeper keeper([] { return false; }, std::chrono::milliseconds(150));
    QSignalSpy finished(&keeper, &ClipboardKeeper::finished);
    keeper.Start();
    EXPECT_TRUE(keeper.isServing());
    EXPECT_TRUE(waitUntil([&] { return finished.size() == 1; }));
}

TEST_F(ClipboardKeeperTest, NothingToServe) {
    struct Case {
        const char* name;
        bool manager;
        bool owned;
    };
    for (const Case& c : {Case{"a clipboard manager takes it over", true, true},
                          Case{"the clipboard is another program's", false, false}}) {
        if (!c.owned) QGuiApplication::clipboard()->clear();
        ClipboardKeeper keeper([&] { return c.manager; });
        QSignalSpy finished(&keeper, &ClipboardKeeper::finished);
        keeper.Start();
        EXPECT_EQ(finished.size(), 1) << c.name;
        EXPECT_FALSE(keeper.isServing()) << c.name;
    }
}

} // namespace
