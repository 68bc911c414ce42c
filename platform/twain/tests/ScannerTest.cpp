/*
 * Tests twain::Scanner against SANE's test and pnm backends, which SaneTestConfig sets up for each
 * test. The tests cover the source list, BMP pages for each mode and depth, feeder paging and
 * state, an event loop that keeps running during slow scans, reported faults, the saved default
 * source and the settings dialog. Each test points XDG_CONFIG_HOME into its own temporary folder
 * and restores it afterwards. Dialogs are answered by whenDialogShows, which must be set up before
 * the blocking call that shows them.
 */
#include "twain.h"

#include "Dialogs.h"
#include "SaneTestConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using twain::Scanner;
using twain::Status;

// Answers the next modal dialog: `act` gets it as soon as it shows.
void whenDialogShows(std::function<void(QDialog&)> act) {
    // The dialog only appears inside the blocking call that follows, so a heap timer polls every
    // 10 ms from that call's nested event loop. deleteLater is used because the timer is still
    // inside its own slot.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // A null or non-QDialog modal widget casts to null, and polling simply goes on.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopping first keeps the timer from firing again before deleteLater takes effect, so
        // `act` runs only once.
        poll->stop();
        poll->deleteLater();
        act(*dialog);
    });
    poll->start(10);
}

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT failing in SetUp skips the test body.
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_files.isValid());
        m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_files.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_oldConfigHome); }

    QString file(const QString& name) const { return m_files.filePath(name); }

    SaneTestConfig m_config;
    QTemporaryDir m_files;
    QByteArray m_oldConfigHome;
};

TEST_F(ScannerTest, SourcesAreSaneDevicesInSaneOrder) {
    // Three test devices are listed as test:0 to test:2.
    m_config.setTestOption(QStringLiteral("number_of_devices"), QStringLiteral("3"));
    {
        // The scope destroys this Scanner, which ends SANE, before the backends change and a fresh
        // Scanner starts SANE again.
        Scanner scanner;
        QStringList names;
        for (const twain::Source& s : scanner.sourceList())
            names << s.name;
        EXPECT_EQ(names, QStringList({"test:0", "test:1", "test:2"}));
        EXPECT_EQ(scanner.defaultSource(), QStringLiteral("test:0"));
    }
    // With no backends SANE lists nothing, so no default opens and acquiring reports NoSource.
    m_config.setBackends({});
    Scanner none;
    EXPECT_TRUE(none.sourceList().isEmpty());
    EXPECT_FALSE(none.openDefaultSource());
    EXPECT_EQ(none.acquireToFilename(nullptr, file("0.bmp")), Status::NoSource);
}

// Each kind of page the test device makes comes out as a BMP of the scanned size and kind.
TEST_F(ScannerTest, PagesAreWrittenAsBmpFiles) {
    struct Case {
        const char* name;
        QMap<QString, QString> options;
        QImage::Format format; // as Qt reads the BMP back
    };
    const Case cases[] = {
        {"lineart", {{"mode", "Gray"}, {"depth", "1"}}, QImage::Format_Mono},
        {"grey", {{"mode", "Gray"}, {"depth", "8"}}, QImage::Format_Indexed8},
        {"grey16", {{"mode", "Gray"}, {"depth", "16"}}, QImage::Format_Indexed8},
        {"colour", {{"mode", "Color"}, {"depth", "8"}}, QImage::Format_RGB32},
        {"colour16", {{"mode", "Color"}, {"depth", "16"}}, QImage::Format_RGB32},
        {"three-pass", {{"mode", "Color"}, {"depth", "8"}, {"three-pass", "true"}}, QImage::Format_RGB32},
    };
    // This setting is made once and holds for every case.
    m_config.setTestOption(QStringLiteral("test-picture"), QStringLiteral("\"Color pattern\""));
    QImage onePass;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto it = c.options.cbegin(); it != c.options.cend(); ++it)
            m_config.setTestOption(it.key(), it.value());
        // Options persist in m_config across iterations, so three-pass is reset to false for each
        // case that doesn't set it.
        m_config.setTestOption(QStringLiteral("three-pass"), c.options.value("three-pass", "false"));
        Scanner scanner;
        // At 100 dpi, 80 mm is 3.15 in, which gives 315 pixels.
        scanner.setCurrentResolution(100);
        ASSERT_TRUE(scanner.openSource(QStringLiteral("test:1")));
        const QString path = file(QString::fromLatin1(c.name) + QStringLiteral(".bmp"));
        ASSERT_EQ(scanner.acquireToFilename(nullptr, path), Status::Good);
        // Outside feeder mode, no next page is started, so the state returns to source-open.
        EXPECT_EQ(scanner.state(), twain::kStateSourceOpen);
        QImage page(path, "BMP");
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(page.format(), c.format);
        // 80 mm by 100 mm at 100 dpi.
        EXPECT_NEAR(page.width(), 315, 1);
        // 100 mm is 3.937 in, which gives 393.7 pixels; the tolerance of 1 allows for rounding.
        EXPECT_NEAR(page.height(), 394, 1);
        // 100 dpi divided by 0.0254 m per inch gives 3937 dots per metre.
        EXPECT_EQ(page.dotsPerMeterX(), 3937);
        // This relies on the order of the cases: "colour" comes before "three-pass", so onePass is
        // set when it is compared.
        if (QByteArray(c.name) == "colour") onePass = page;
        if (QByteArray(c.name) == "three-pass") {
            EXPECT_EQ(page, onePass);
        }
    }
}

TEST_F(ScannerTest, TheFeederTellsWhetherAnotherPageFollows) {
    Scanner scanner;
    ASSERT_TRUE(scanner.openSource(QStringLiteral("test:0")));
    ASSERT_TRUE(scanner.selectFeeder());
    // The test device's feeder holds 10 pages.
    for (int n = 0; n < 10; ++n) {
        ASSERT_EQ(scanner.acquireToFilename(nullptr, file(QStringLiteral("%1.bmp").arg(n))), Status::Good)
            << n;
        // For pages 0 to 8 a further page was started (state 6); after page 9 the feeder is empty.
        EXPECT_EQ(scanner.state() >= 6, n < 9) << n;
    }
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("9.bmp"))));
    scanner.closeSource();
    // With no source open, the state is 3.
    EXPECT_LT(scanner.state(), 4);
}

TEST_F(ScannerTest, WindowsKeepRunningWhileAPageIsScanned) {
    // Slow pages: the device waits between the buffers it hands over.
    m_config.setTestOption(QStringLiteral("read-delay"), QStringLiteral("true"));
    m_config.setTestOption(QStringLiteral("read-delay-duration"), QStringLiteral("20000"));
    m_config.setTestOption(QStringLiteral("read-limit"), QStringLiteral("true"));
    // Small reads, each delayed, make the acquisition last long enough for the 5 ms timer to be
    // due.
    m_config.setTestOption(QStringLiteral("read-limit-size"), QStringLiteral("4096"));
    Scanner scanner;
    ASSERT_TRUE(scanner.openSource(QStringLiteral("test:0")));
    // A scan that served no event would let no tick through before it ended; how many come while
    // it goes on depends on how busy the machine is, but the first is due long before its end and
    // is served at the latest with the news that the page is done.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ASSERT_EQ(scanner.acquireToFilename(nullptr, file(QStringLiteral("slow.bmp"))), Status::Good);
    // Ticks are counted only if the calling thread's event loop runs while acquireToFilename
    // waits.
    EXPECT_GT(ticks, 0);
}

TEST_F(ScannerTest, ASourceThatCannotScanReportsTheFault) {
    // The file reader device scans a file that does not exist.
    m_config.setBackends({QStringLiteral("pnm")});
    // Removing the pnm device's input file makes its scan fail.
    QFile::remove(QStringLiteral("/tmp/input.ppm"));
    Scanner scanner;
    ASSERT_TRUE(scanner.openSource(QStringLiteral("pnm:0")));
    EXPECT_NE(scanner.acquireToFilename(nullptr, file(QStringLiteral("0.bmp"))), Status::Good);
    // A failed acquisition leaves no file behind.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("0.bmp"))));
    // The test backend is no longer configured, so no test device can be opened.
    EXPECT_FALSE(scanner.openSource(QStringLiteral("test:7")));
}

TEST_F(ScannerTest, TheChosenSourceBecomesTheDefault) {
    m_config.setTestOption(QStringLiteral("number_of_devices"), QStringLiteral("3"));
    {
        Scanner scanner;
        // The answer is armed before selectImageSource blocks in the dialog.
        whenDialogShows([](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(twain::kSelectTitle));
            auto* list = dialog.findChild<QListWidget*>(QStringLiteral("sources"));
            ASSERT_TRUE(list);
            EXPECT_EQ(list->count(), 3);
            // Row 2 is test:2 in SANE's order.
            list->setCurrentRow(2);
            dialog.accept();
        });
        EXPECT_TRUE(scanner.selectImageSource(nullptr));
        EXPECT_EQ(scanner.defaultSource(), QStringLiteral("test:2"));
        // Cancelling keeps the choice.
        whenDialogShows([](QDialog& dialog) { dialog.reject(); });
        // Rejecting returns false and leaves test:2 saved, as the next Scanner shows.
        EXPECT_FALSE(scanner.selectImageSource(nullptr));
    }
    {
        Scanner next; // a later run, as another process would see it
        EXPECT_EQ(next.defaultSource(), QStringLiteral("test:2"));
        EXPECT_TRUE(next.openDefaultSource());
    }
    // A saved source that is gone gives way to the first one.
    m_config.setBackends({QStringLiteral("pnm")});
    Scanner later;
    // test:2 is no longer listed, so the default falls back to the first source.
    EXPECT_EQ(later.defaultSource(), QStringLiteral("pnm:0"));
}

TEST_F(ScannerTest, WithTheUserInterfaceTheUserSetsTheScanOrCancels) {
    Scanner scanner;
    // With the user interface shown, the settings dialog appears before the first page of an open
    // source.
    scanner.setHideUI(false);
    ASSERT_TRUE(scanner.openSource(QStringLiteral("test:0")));
    whenDialogShows([](QDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(scanner.acquireToFilename(nullptr, file(QStringLiteral("cancelled.bmp"))), Status::Cancelled);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("cancelled.bmp"))));

    // Reopening closes the previous source, so the next acquisition again counts as the first page
    // and shows the dialog.
    ASSERT_TRUE(scanner.openSource(QStringLiteral("test:0")));
    whenDialogShows([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(twain::kSettingsTitle));
        auto* mode = dialog.findChild<QComboBox*>(QStringLiteral("mode"));
        auto* resolution = dialog.findChild<QSpinBox*>(QStringLiteral("resolution"));
        ASSERT_TRUE(mode && resolution);
        mode->setCurrentText(QStringLiteral("Color"));
        resolution->setValue(200);
        dialog.accept();
    });
    const QString path = file(QStringLiteral("set.bmp"));
    ASSERT_EQ(scanner.acquireToFilename(nullptr, path), Status::Good);
    const QImage page(path, "BMP");
    EXPECT_EQ(page.format(), QImage::Format_RGB32);
    // Colour at 200 dpi: 80 mm is 3.15 in, which gives 630 pixels.
    EXPECT_NEAR(page.width(), 630, 1);
}

} // namespace
