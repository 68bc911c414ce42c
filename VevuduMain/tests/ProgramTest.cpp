// The built program, started as the service starts it.
#include "ScanRunFixture.h"
#include "instance.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

namespace {

class ProgramTest : public ScanRunFixture {
protected:
    // Runs the program with the command line's words, on this test's display or without any;
    // its exit code.
    int runProgram(const QString& commandLine, bool display = true) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!display) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            program.setProcessEnvironment(env);
        }
        program.start(QStringLiteral(VEVUDU_PROGRAM), commandLine.split(u' '));
        EXPECT_TRUE(program.waitForFinished(60000));
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        return program.exitCode();
    }
};

TEST_F(ProgramTest, SourceListOfAtMostTwentyNames) {
    struct Case {
        QStringList backends;
        int devices;
        QString list;
    };
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << QStringLiteral("test:%1").arg(i);
    const Case cases[] = {
        {{"test"}, 2, QStringLiteral("test:0|test:1")},
        {{}, 2, QStringLiteral("0")},
        {{"test"}, 25, twenty.join(u'|')},
    };
    for (const Case& c : cases) {
        m_sane.setBackends(c.backends);
        m_sane.setTestOption(QStringLiteral("number_of_devices"), QString::number(c.devices));
        setKey(vevudu::exchange::kSourceList, QString());
        EXPECT_EQ(runProgram(QStringLiteral("/getscanerlist")), 0);
        EXPECT_EQ(key(vevudu::exchange::kSourceList), c.list) << c.devices;
    }
}

TEST_F(ProgramTest, WhileAnotherInstanceRunsOnlyTheSourceListIsAnswered) {
    setKey(vevudu::exchange::kScanState, QStringLiteral("0"));
    ASSERT_EQ(instance::acquire(folder(), vevudu::exchange::kLockFile), instance::Lock::Held);
    EXPECT_EQ(runProgram(scanLine(QStringLiteral("1 1 0 -1 0 0"))), 0);
    EXPECT_EQ(key(vevudu::exchange::kScanState), QStringLiteral("0"));
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("0.bmp"))));
    EXPECT_EQ(runProgram(QStringLiteral("/getscanerlist")), 0);
    EXPECT_EQ(key(vevudu::exchange::kSourceList), QStringLiteral("test:0|test:1"));
}

// Without a display nobody could answer a dialog: a scan that asks for the scanner's settings
// dialog runs without it, the source choice ends with nothing chosen, and a camera run ends
// without a picture.
TEST_F(ProgramTest, WithoutADisplayNoDialogWaitsForAnAnswer) {
    EXPECT_EQ(runProgram(scanLine(QStringLiteral("1 0 0 -1 0 0")), false), 0);
    EXPECT_EQ(status(), (vevudu::exchange::ScanStatus{kReady, 0, 1}));
    EXPECT_TRUE(QFile::exists(inFolder(QStringLiteral("0.bmp"))));
    EXPECT_EQ(runProgram(QStringLiteral("/select"), false), 0);
    EXPECT_FALSE(QFile::exists(m_config.filePath(QStringLiteral("orvane/scanner.cfg"))));
    // Nobody could take a picture: the camera run ends as a window closed without one.
    EXPECT_EQ(runProgram(scanLine(QStringLiteral("3 1 0 -1 0 0")), false), 0);
    EXPECT_EQ(key(vevudu::exchange::kScanState), QStringLiteral("3"));
}

TEST_F(ProgramTest, WhatTheProgramWritesIsTheUsersAlone) {
    m_sane.setTestOption(QStringLiteral("mode"), QStringLiteral("Color"));
    EXPECT_EQ(runProgram(scanLine(QStringLiteral("2 1 0 -1 0 0"))), 0);
    EXPECT_EQ(key(vevudu::exchange::kPageCount), QStringLiteral("10"));
    for (const char* name : {".", "Vevudu.cfg", "0.bmp", "9.bmp", "VevuduMain.lock"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(inFolder(QString::fromLatin1(name))).constData(), &st), 0)
            << name;
        EXPECT_EQ(st.st_mode & 077, 0u) << name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
}

} // namespace
