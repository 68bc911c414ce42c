#include "FrmMain.h"

#include "EventWait.h"
#include "ExchangeFiles.h"
#include "ProgramState.h"
#include "ScanRunFixture.h"
#include "frmAVCap.h"
#include "profile.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

namespace {

using vevudu::exchange::ScanStatus;

class FrmMainTest : public ScanRunFixture {
protected:
    void SetUp() override {
        ScanRunFixture::SetUp();
        vevudu::State() = vevudu::ProgramState();
    }

    // Runs the start window with the command line until its job is done; false when it declined.
    bool run(const QString& commandLine) {
        vevudu::FrmMain form(commandLine);
        if (!form.Load()) return false;
        QSignalSpy done(&form, &vevudu::FrmMain::finished);
        EXPECT_TRUE(waitUntil([&] { return done.count() > 0; }, 60000));
        return true;
    }

    QImage page(int n) const { return QImage(inFolder(QStringLiteral("%1.bmp").arg(n)), "BMP"); }
};

TEST_F(FrmMainTest, OnePage) {
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 100 -1 0 0"))));
    EXPECT_EQ(status(), (ScanStatus{kReady, 0, 1}));
    // 80 mm x 100 mm at 100 dpi
    EXPECT_NEAR(page(0).width(), 315, 1);
    EXPECT_NEAR(page(0).height(), 394, 1);
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("1.bmp"))));
}

TEST_F(FrmMainTest, FeederReportsEveryPageThenEnds) {
    // What the service could see while the run goes on: the keys, read as it reads them, each
    // time the program serves events. Between two reports it always does (it scans the next page
    // with its events served, and pauses between pages), so every report is read before the next
    // one is written, however slowly the run goes; the last one is read after the run.
    QList<ScanStatus> seen;
    const auto look = [&] {
        const auto now = vevudu::exchange::ReadScanStatus([&](const QString& k) { return key(k).toInt(); });
        if (now && now->state == kReady && (seen.isEmpty() || !(seen.last() == *now))) seen << *now;
    };
    {
        QObject watch; // ends the look with this block
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         &watch, look);
        ASSERT_TRUE(run(scanLine(QStringLiteral("2 1 0 -1 0 0"))));
    }
    look();
    // The test device's feeder holds 10 pages.
    const ScanStatus end = status();
    EXPECT_EQ(end.state, kReady);
    EXPECT_EQ(end.count, 10);
    EXPECT_LT(end.tstat, 6);
    for (int n = 0; n < 10; ++n)
        EXPECT_FALSE(page(n).isNull()) << n;
    // One report for each page, in order, and every report before the last page's says more
    // pages follow.
    QList<int> counts;
    for (const ScanStatus& report : seen) {
        counts << report.count;
        EXPECT_EQ(report.tstat >= 6, report.count < 10) << report.count;
    }
    EXPECT_EQ(counts, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The index of a source in the list SANE gives.
QString indexOf(const QString& name) {
    twain::Scanner scanner;
    QStringList names;
    for (const twain::Source& s : scanner.sourceList())
        names << s.name;
    return QString::number(names.indexOf(name));
}

TEST_F(FrmMainTest, SourceIndexPicksTheSource) {
    // pnm:0 and pnm:1 scan the 600 x 800 page file, test:0 and test:1 pages of 80 x 100 mm.
    m_sane.setBackends({QStringLiteral("pnm"), QStringLiteral("test")});
    putPnmPage(QImage());
    const QString pnm = indexOf(QStringLiteral("pnm:0")), test = indexOf(QStringLiteral("test:1"));
    const QString first = twain::Scanner().sourceList().value(0).name;
    const int firstWidth = first.startsWith(QLatin1String("pnm")) ? 600 : 157;
    struct Case {
        QString ssi;
        const char* saved; // the user's chosen default source
        int width;         // of the page; 0: no page, the source failed
    };
    const Case cases[] = {
        {test, "", 157},        {pnm, "", 600},
        {"-1", "", firstWidth}, {"-1", "test:1", 157}, // the saved choice is the default
        {"-1", "pnm:1", 600},   {"7", "test:0", 157},  // beyond the list, up to 20: the default source
        {"25", "", 0},                                 // above 20: nothing opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssi.toStdString() + " " + c.saved);
        QDir(folder()).removeRecursively();
        QDir().mkpath(m_config.path() + QStringLiteral("/orvane"));
        profile::writeString(m_config.path() + QStringLiteral("/orvane/scanner.cfg"),
                             QStringLiteral("Source"), QStringLiteral("Default"),
                             QString::fromLatin1(c.saved));
        ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 %1 0 0").arg(c.ssi))));
        EXPECT_EQ(page(0).width(), c.width);
        EXPECT_EQ(status(), (c.width ? ScanStatus{kReady, 0, 1} : ScanStatus{kFailed, 0, 0}));
    }
}

TEST_F(FrmMainTest, QRCodesOfThePagesGoToTheirFiles) {
    m_sane.setBackends({QStringLiteral("pnm"), QStringLiteral("test")});
    putPnmPage(QImage(QStringLiteral(QR_FIXTURES "/chinese-quote.png")));
    const QString pnm = indexOf(QStringLiteral("pnm:0")), test = indexOf(QStringLiteral("test:0"));
    const QString qrFile = inFolder(QStringLiteral("QRVals/0.txt"));

    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 %1 1 0").arg(pnm))));
    QFile file(qrFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    const QString text = QStringLiteral("扫描页\"二维码\"测试");
    EXPECT_EQ(content, vevudu::QRValueText(text).toLatin1() + "\r\n");
    EXPECT_EQ(QJsonDocument::fromJson(content).array(), QJsonArray({text}));

    // A page without a code removes the file of the earlier run; without the flag nothing is read.
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 %1 1 0").arg(test))));
    EXPECT_FALSE(QFile::exists(qrFile));
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 %1 0 0").arg(pnm))));
    EXPECT_FALSE(QFile::exists(qrFile));
}

TEST_F(FrmMainTest, RefusedCommandLinesWriteNothing) {
    setKey(vevudu::exchange::kScanState, QStringLiteral("0"));
    const QByteArray before = [&] {
        QFile f(inFolder(vevudu::exchange::kFile));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QString marker = vevudu::exchange::kCallerMarker;
    marker[0] = u'X';
    for (const QString& line : {scanLine(QStringLiteral("1 1 0 -1")),
                                QStringLiteral("/scan ") + marker + QStringLiteral(" 1 1 0 -1 0 0"),
                                QStringLiteral("/capture x y z a b c d")}) {
        ASSERT_TRUE(run(line));
        QFile f(inFolder(vevudu::exchange::kFile));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << line.toStdString();
        EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("0.bmp"))));
    }
}

// Whether another instance runs cannot be told without the lock; refusing the job would leave the
// page waiting for a result that never comes.
TEST_F(FrmMainTest, ALockThatCannotBeHadDoesNotStopTheRun) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), inFolder(vevudu::exchange::kLockFile)));
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 -1 0 0"))));
    EXPECT_EQ(status(), (ScanStatus{kReady, 0, 1}));
}

TEST_F(FrmMainTest, CameraModeRunsUntilTheCameraWindowCloses) {
    QTemporaryDir noCameras;
    qputenv("ORVANE_VIRTUAL_CAMERAS", noCameras.path().toLocal8Bit());
    bool seen = false;
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<vevudu::frmAVCap*>(w); window && window->isVisible()) {
                seen = true;
                window->close();
            }
        }
    });
    close.start(20);
    ASSERT_TRUE(run(scanLine(QStringLiteral("3 1 0 -1 1 1"))));
    qunsetenv("ORVANE_VIRTUAL_CAMERAS");
    EXPECT_TRUE(seen);
    EXPECT_EQ(key(vevudu::exchange::kScanState), QStringLiteral("3"));
    EXPECT_TRUE(vevudu::State().qrFlag);
    EXPECT_TRUE(vevudu::State().multiFlag);
}

TEST_F(FrmMainTest, WithTheHideFlagZeroTheUserConfirmsTheScan) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            dialog->reject();
        }
    });
    poll->start(10);
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 0 0 -1 0 0"))));
    // Cancelled in our settings dialog: the page was not acquired.
    EXPECT_EQ(status(), (ScanStatus{kFailed, 0, 0}));
}

TEST_F(FrmMainTest, TheExchangeFolderBecomesPrivate) {
    // Left behind readable by everyone, by an earlier version or another umask.
    ASSERT_TRUE(QDir().mkpath(inFolder(QStringLiteral("QRVals"))));
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    ::chmod(QFile::encodeName(inFolder(QStringLiteral("QRVals"))).constData(), 0755);
    for (const char* name : {"Vevudu.cfg", "5.bmp", "QRVals/5.txt"}) {
        QFile f(inFolder(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    ASSERT_TRUE(run(scanLine(QStringLiteral("1 1 0 -1 0 0"))));
    auto mode = [&](const char* name) {
        struct stat st {};
        ::lstat(QFile::encodeName(inFolder(QString::fromLatin1(name))).constData(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("."), 0700u);
    EXPECT_EQ(mode("QRVals"), 0700u);
    EXPECT_EQ(mode("Vevudu.cfg"), 0600u);
    EXPECT_EQ(mode("5.bmp"), 0600u);
    EXPECT_EQ(mode("QRVals/5.txt"), 0600u);
}

} // namespace
