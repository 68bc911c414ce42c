// The built program, started with a command line as the service starts it, on the test's own
// X server.
#include "CaptureArgs.h"

#include "DriveRoot.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The built program gets "-platform" and "0" as mask colour and wmin; read as toolkit options they
// would change the platform, so the run must still end with exit code 0 and a 1280 x 720 picture.
TEST(PavistoProgramTest, WordsFromThePageAreNotOptionsOfTheToolkit) {
    DriveRoot root;
    const QString folder = root.path() + "/Pavisto";
    // As the service leaves the folder before it hands it over: readable by all.
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QFile cfg(folder + "/PVX.cfg");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // A file written before the run, with STAT=0, as the service leaves it.
    cfg.write("[SCSTATS]\r\nSTAT=0\r\n");
    cfg.close();
    ::chmod(QFile::encodeName(folder + "/PVX.cfg").constData(), 0644);

    // "-platform" as the mask colour and "0" as what would be its value.
    QProcess program;
    // PAVISTO_PROGRAM is the path of the built program.
    program.start(PAVISTO_PROGRAM,
                  {"/capture", QString::fromLatin1(pavisto::kCallerMarker), "2", "-platform", "0", "png"});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    QFile result(folder + "/PVX.cfg");
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QByteArray text = result.readAll();
    EXPECT_TRUE(text.contains("CSTAT=4\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("STAT=2\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("LERROR=0\r\n")) << text.constData();
    // Read as PNG by name, though the file is called cap.jpg.
    EXPECT_EQ(QImage(folder + "/cap.jpg", "PNG").size(), QSize(1280, 720));

    // After the run the folder is narrowed to 0700 and every file in it to 0600, from 0755 and
    // 0644.
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const char* name : {"PVX.cfg", "cap.jpg", "Pavisto.lock"})
        EXPECT_EQ(modeOf(folder + '/' + name), 0600u) << name;
}

// With neither DISPLAY nor WAYLAND_DISPLAY set, modes "2" and "4" end at once with CSTAT=0, STAT=2
// and error 3, "no display to capture"; the mask colour word is empty.
TEST(PavistoProgramTest, WithoutADisplayTheRunEndsAtOnceAsCancelled) {
    DriveRoot root;
    for (const char* mode : {"2", "4"}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(env);
        program.start(PAVISTO_PROGRAM,
                      {"/capture", QString::fromLatin1(pavisto::kCallerMarker), mode, "", "0", "png"});
        ASSERT_TRUE(program.waitForFinished(60000));
        QFile result(root.path() + "/Pavisto/PVX.cfg");
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const QByteArray text = result.readAll();
        EXPECT_TRUE(text.contains("CSTAT=0\r\n")) << mode << text.constData();
        EXPECT_TRUE(text.contains("\nSTAT=2\r\n")) << mode << text.constData();
        EXPECT_TRUE(text.contains("LERROR=3no display to capture\r\n")) << text.constData();
    }
}

} // namespace
