// The start window: the runs it begins, the result it reports, the caller's window it hides and
// brings back, under a real window manager. The windows of the prompt and the editor are stand-ins
// given through RunStarters, as the editor library gives the real ones.
#include "PavistoSvc.h"
#include "CaptureArgs.h"
#include "ProgramState.h"
#include "desktop.h"

#include "DriveRoot.h"
#include "EventWait.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace pavisto;

using desktop::ShowState;

// The service's command line with these words.
QString line(const QString& mode, const QString& wmin = "0", const QString& type = "png") {
    // Builds the command line the service is started with: the caller marker, then mode, mask
    // colour "#000", wmin and picture type, so line("2") gives "/capture <marker> 2 #000 0 png";
    // only the hiding test passes "1" as wmin.
    return QStringLiteral("/capture %1 %2 #000 %3 %4")
        .arg(QLatin1String(pavisto::kCallerMarker), mode, wmin, type);
}

// Each test gets its own DriveRoot, and the program state is reset first, so an error text or
// picture kept by an earlier test cannot show up in this one's results.
class PavistoSvcTest : public ::testing::Test {
protected:
    void SetUp() override { pavisto::ResetProgramState(); }

    // Path of a file in the Pavisto exchange folder under this test's root.
    QString exchange(const QString& name) const { return m_root.path() + "/Pavisto/" + name; }
    QByteArray file(const QString& name) const { return bytesOf(exchange(name)); }
    // Makes the folder first, because the root starts without it; the leading "::" calls the file
    // helper rather than this member.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(m_root.path() + "/Pavisto");
        ::writeFile(exchange(name), bytes);
    }

    DriveRoot m_root;
};

// Two refused starts, one with the program's lock held by another process and one with a wrong
// caller marker; each must unload once, start nothing and leave the exchange file as it was except
// for an added LERROR=0.
TEST_F(PavistoSvcTest, RefusedStartsWriteOnlyTheLastError) {
    // A second instance: another process holds the program's lock.
    writeFile("PVX.cfg", "[SCSTATS]\r\nSTAT=0\r\nCSTAT=4\r\n");
    QProcess holder;
    // flock runs its command only once it holds the lock, so the "held" line read below proves the
    // lock is taken before the service starts.
    holder.start("flock", {"-n", exchange("Pavisto.lock"), "-c", "echo held; exec sleep 60"});
    ASSERT_TRUE(holder.waitForReadyRead(kEventWaitMs));

    // "wrong" stands where the caller marker belongs.
    for (const QString& refused : {line("2"), QStringLiteral("/capture wrong 2 #000 0 png")}) {
        bool started = false;
        RunStarters starters;
        starters.editor = [&started](PavistoSvc&, const QImage&) {
            started = true;
            return nullptr;
        };
        PavistoSvc svc(starters);
        QSignalSpy unloaded(&svc, &PavistoSvc::unloaded);
        svc.Start(refused);
        EXPECT_EQ(unloaded.count(), 1);
        EXPECT_FALSE(started);
        // STAT and CSTAT keep the values written above; only the [INFOS] section with LERROR=0 is
        // appended.
        EXPECT_EQ(file("PVX.cfg"), "[SCSTATS]\r\nSTAT=0\r\nCSTAT=4\r\n[INFOS]\r\nLERROR=0\r\n");
        EXPECT_FALSE(QFile::exists(exchange("cap.jpg")));
        // Killing the holder after the first case means the second case is refused for its marker
        // alone, not for the lock.
        holder.kill();
        holder.waitForFinished();
    }
}

// Refusing the run would leave the service waiting for a result that never comes.
TEST_F(PavistoSvcTest, ALockThatCannotBeHadStillRunsAndSaysWhy) {
    // With a folder at the lock file's path the lock cannot be opened, yet the run must still go
    // ahead.
    ASSERT_TRUE(QDir().mkpath(exchange("Pavisto.lock"))); // a folder where the lock file belongs
    bool started = false;
    RunStarters starters;
    // The editor ends the run as soon as it is started, so Start returns with the run already
    // over.
    starters.editor = [&started](PavistoSvc& svc, const QImage&) {
        started = true;
        svc.Captured(exchange::RunResult::Cancelled, QString());
        return nullptr;
    };
    PavistoSvc svc(starters);
    svc.Start(line("0"));
    EXPECT_TRUE(started);
    const QByteArray cfg = file("PVX.cfg");
    // STAT=2 marks the run as ended; LERROR begins with the error number 1 and its text names the
    // lock file.
    EXPECT_TRUE(cfg.contains("STAT=2\r\n")) << cfg.constData();
    EXPECT_TRUE(cfg.contains("LERROR=1")) << cfg.constData();
    EXPECT_TRUE(cfg.contains("Pavisto.lock")) << cfg.constData();
}

// CURL is written with blanks around it; the page starter must get the address without them.
TEST_F(PavistoSvcTest, EveryModeEndsInCapturedWithItsCode) {
    writeFile("PVX.cfg", "[SCSTATS]\r\nCURL=  http://example.test/page  \r\n");
    struct Case {
        const char* mode;
        const char* opened; // which starter ran
        int code;           // the code that ends the run (the stand-in windows end with 1)
    };
    // Unknown and empty modes, "9" and "", go to the editor as "0" does; the page run opens no
    // window and ends with code 3.
    const Case cases[] = {
        {"1", "prompt", 1}, {"3", "page:http://example.test/page", 3}, {"0", "editor", 1}, {"9", "editor", 1},
        {"", "editor", 1},
    };
    for (const Case& c : cases) {
        QString opened;
        RunStarters starters;
        std::unique_ptr<QWidget> window;
        // Each starter records its name and makes a window that the test owns; name is captured by
        // value because it outlives the call of open.
        auto open = [&](const char* name) {
            return [&, name](PavistoSvc&) {
                opened = QLatin1String(name);
                window = std::make_unique<QWidget>();
                return window.get();
            };
        };
        starters.prompt = open("prompt");
        // The editor starter ignores the picture and reuses the same window maker.
        starters.editor = [&](PavistoSvc& svc, const QImage&) { return open("editor")(svc); };
        starters.capturePage = [&](const QString& url) { opened = "page:" + url; };
        PavistoSvc svc(starters);
        QSignalSpy unloaded(&svc, &PavistoSvc::unloaded);
        svc.Start(line(QLatin1String(c.mode)));
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(opened, QLatin1String(c.opened));
        // Only the prompt and editor runs leave a window; the page run has already ended inside
        // Start.
        if (window) {
            // While the window is open the run is in progress: STAT=1 and no unloaded signal yet.
            EXPECT_TRUE(file("PVX.cfg").contains("STAT=1\r\n"));
            EXPECT_EQ(unloaded.count(), 0);
            svc.Captured(exchange::RunResult::Finished, QString());
            // Captured may run in the window's own handler: the window goes once it has returned.
            QPointer<QWidget> watched = window.release();
            EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
        }
        EXPECT_EQ(unloaded.count(), 1);
        const QByteArray cfg = file("PVX.cfg");
        // CSTAT and STAT may be written in either order, so for code 1 either
        // "CSTAT=1\r\nSTAT=2\r\n" or "STAT=2\r\nCSTAT=1\r\n" passes.
        EXPECT_TRUE(cfg.contains(QStringLiteral("CSTAT=%1\r\nSTAT=2\r\n").arg(c.code).toLatin1()) ||
                    cfg.contains(QStringLiteral("STAT=2\r\nCSTAT=%1\r\n").arg(c.code).toLatin1()))
            << cfg.constData();
        EXPECT_TRUE(cfg.contains("LERROR=0\r\n"));
    }
}

// The address is read whole, however long, and only once: a run that finds no address of its own
// must not load the one an earlier run was given.
TEST_F(PavistoSvcTest, APageRunLoadsItsOwnAddressWhole) {
    // Over 300 characters, well past the 127 bytes that ReadIni gives back.
    const QString address = "http://example.test/page?" + QString(300, u'q') + "&c=end";
    writeFile("PVX.cfg", "[SCSTATS]\r\nCURL=" + address.toLatin1() + "\r\n");
    QStringList loaded;
    // Both runs share one root: the first must empty CURL in the file, so the second finds no
    // address.
    for (int run = 0; run < 2; ++run) {
        RunStarters starters;
        starters.capturePage = [&](const QString& url) { loaded << url; };
        PavistoSvc svc(starters);
        svc.Start(line("3"));
    }
    EXPECT_EQ(loaded, QStringList({address, QString()}));
    EXPECT_TRUE(file("PVX.cfg").contains("CURL=\r\n")) << file("PVX.cfg").constData();
}

// With empty RunStarters the prompt and page runs end inside Start; "5" ends with code 0 as "1"
// does.
TEST_F(PavistoSvcTest, WithoutItsWindowsARunEndsAtOnce) {
    struct Case {
        const char* mode;
        int code;
    };
    for (const Case c : {Case{"1", 0}, Case{"5", 0}, Case{"3", 3}}) {
        // An older picture is laid down first, to show which runs replace cap.jpg and which leave
        // it.
        writeFile("cap.jpg", "old picture");
        PavistoSvc svc({});
        QSignalSpy unloaded(&svc, &PavistoSvc::unloaded);
        svc.Start(line(QLatin1String(c.mode)));
        EXPECT_EQ(unloaded.count(), 1) << c.mode;
        EXPECT_TRUE(file("PVX.cfg").contains(QStringLiteral("CSTAT=%1\r\n").arg(c.code).toLatin1()))
            << c.mode;
        // A page run without a browser leaves no picture; the others leave cap.jpg alone.
        EXPECT_EQ(file("cap.jpg"), c.code == 3 ? QByteArray() : QByteArray("old picture")) << c.mode;
    }
}

// A window covering the screen in four coloured quarters, so that a grab can be checked.
class PatternWindow : public QWidget {
public:
    // Frameless, on top and as large as the screen, so a whole-screen grab sees nothing but the
    // pattern.
    PatternWindow() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(screen()->geometry());
    }
    // The colour at p is picked by the half each coordinate falls in: for size 1280 x 720, (1180,
    // 100) is right and top, so green (0, 160, 0).
    static QColor at(QPoint p, QSize size) {
        const bool right = p.x() >= size.width() / 2, bottom = p.y() >= size.height() / 2;
        return bottom ? (right ? QColor(0, 0, 200) : QColor(200, 200, 0))
                      : (right ? QColor(0, 160, 0) : QColor(220, 0, 0));
    }

protected:
    // Paints each quarter with the colour at() gives for its corner, so painting and checking
    // agree; width() - w also covers odd widths.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, at({0, 0}, size()));
        p.fillRect(w, 0, width() - w, h, at({w, 0}, size()));
        p.fillRect(0, h, w, height() - h, at({0, h}, size()));
        p.fillRect(w, h, width() - w, height() - h, at({w, h}, size()));
    }
};

TEST_F(PavistoSvcTest, WholeScreenRunWritesTheScreenInThePictureType) {
    PatternWindow pattern;
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern, kEventWaitMs));
    // Shown is not yet painted: the runs start once the screen holds the pattern.
    ASSERT_TRUE(waitUntil([&] {
        // Window 0 grabs the whole screen, as the run will.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (QPoint p : {QPoint(100, 100), QPoint(1180, 100), QPoint(100, 620), QPoint(1180, 620)})
            if (screen.pixelColor(p) != PatternWindow::at(p, screen.size())) return false;
        return true;
    }));

    // Each type gets a fresh service, and the picture is written to cap.jpg whatever its type; the
    // whole-screen run ends with CSTAT=4.
    for (const char* type : {"png", "gif", "jpg"}) {
        PavistoSvc svc({});
        svc.Start(line("2", "0", QLatin1String(type)));
        const QByteArray bytes = file("cap.jpg");
        EXPECT_TRUE(file("PVX.cfg").contains("CSTAT=4\r\n")) << type;
        const QImage shot = QImage::fromData(bytes);
        ASSERT_EQ(shot.size(), QSize(1280, 720)) << type;
        // The first three bytes of each format's signature, so the type word must choose the
        // encoder.
        const std::string magic = type == std::string("png")   ? "89504e"
                                  : type == std::string("gif") ? "474946"
                                                               : "ffd8ff";
        EXPECT_EQ(bytes.left(3).toHex().toStdString(), magic);
        // The bytes written are also kept, base64-encoded, in the program state.
        EXPECT_EQ(pavisto::Program().LastImageBase64, QString::fromLatin1(bytes.toBase64())) << type;
        // Corners and a point just inside the top-left quarter show the picture is neither shifted
        // nor scaled; 12 of slack allows for JPEG loss.
        for (QPoint p :
             {QPoint(10, 10), QPoint(1270, 10), QPoint(10, 710), QPoint(1270, 710), QPoint(630, 350)}) {
            const QColor want = PatternWindow::at(p, shot.size()), got = shot.pixelColor(p);
            EXPECT_NEAR(got.red(), want.red(), 12) << type << " at " << p.x() << "," << p.y();
            EXPECT_NEAR(got.green(), want.green(), 12) << type;
            EXPECT_NEAR(got.blue(), want.blue(), 12) << type;
        }
    }
}

TEST_F(PavistoSvcTest, TheCallersWindowIsHiddenDuringTheRunAndComesBackAsItWas) {
    for (bool maximised : {true, false}) {
        QWidget caller;
        caller.setWindowTitle("caller");
        caller.resize(400, 300);
        maximised ? caller.showMaximized() : caller.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&caller, kEventWaitMs));
        // The run may only start once the window manager reports the caller as foreground and in
        // the expected state, or the state to return to would be read wrong.
        caller.activateWindow();
        const auto id = desktop::WindowId(caller.winId());
        ASSERT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == id; }));
        ASSERT_TRUE(waitUntil([&] { return (desktop::showState(id) == ShowState::Maximised) == maximised; }));

        ShowState duringRun = ShowState::Normal;
        std::unique_ptr<QWidget> prompt;
        RunStarters starters;
        starters.prompt = [&](PavistoSvc&) {
            // Recorded while the run is in progress, after the service has hidden the caller.
            duringRun = desktop::showState(id);
            prompt = std::make_unique<QWidget>();
            return prompt.get();
        };
        PavistoSvc svc(starters);
        // wmin "1" asks for the caller to be minimised during the run.
        svc.Start(line("1", "1"));
        EXPECT_EQ(duringRun, ShowState::Minimised);
        QPointer<QWidget> shown = prompt.release(); // the start window releases it
        // Showing and activating the prompt takes the focus from the caller, so the service must
        // bring the caller back from behind it.
        shown->show();
        shown->activateWindow();
        // Cancelling ends the run: the caller must return maximised or normal as before, come to
        // the front, and the prompt window must be deleted.
        svc.Captured(exchange::RunResult::Cancelled, QString());
        const ShowState expected = maximised ? ShowState::Maximised : ShowState::Normal;
        EXPECT_TRUE(waitUntil([&] { return desktop::showState(id) == expected; })) << maximised;
        EXPECT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == id; })) << maximised;
        EXPECT_TRUE(waitUntil([&] { return shown.isNull(); }));
    }
}

} // namespace
