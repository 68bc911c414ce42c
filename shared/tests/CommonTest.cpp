#include "Common.h"
#include "DriveRoot.h"
#include "LocalUser.h"
#include "ProbeOutput.h"
#include "ScopedEnv.h"
#include "launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

long long msSince(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

TEST(CommonTest, DelayOfZeroOrLessServesNothing) {
    for (int ms : {0, -1, -1000}) {
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        Delay(ms);
        EXPECT_FALSE(ran) << ms;
        QCoreApplication::processEvents(); // let the pending timer go before the next case
        EXPECT_TRUE(ran) << ms;
    }
}

TEST(CommonTest, DelayServesTimersAndLastsItsTime) {
    bool fired = false;
    int depthInside = -1;
    QTimer::singleShot(50, [&] {
        fired = true;
        depthInside = DelayDepth();
    });
    const auto start = clock_type::now();
    Delay(300);
    EXPECT_GE(msSince(start), 300);
    EXPECT_TRUE(fired);
    EXPECT_EQ(depthInside, 1);
    EXPECT_EQ(DelayDepth(), 0);
}

TEST(CommonTest, NestedWaitsEndNoEarlierThanTheirOwnTime) {
    std::vector<std::string> order;
    long long innerEnd = 0;
    const auto start = clock_type::now();
    QTimer::singleShot(20, [&] {
        EXPECT_EQ(DelayDepth(), 1);
        Delay(200); // outlives the outer wait
        innerEnd = msSince(start);
        order.push_back("inner");
    });
    Delay(100);
    order.push_back("outer");
    EXPECT_GE(innerEnd, 220);
    EXPECT_GE(msSince(start), innerEnd);
    // Both have ended: a later wait serves a timer that falls into it, as before.
    QTimer::singleShot(50, [&] { order.push_back("late timer"); });
    Delay(350);
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer", "late timer"}));
}

// Reaches `depth` nested waits through timers, then runs `atDepth` inside the deepest.
void nest(int depth, const std::function<void()>& atDepth) {
    if (DelayDepth() == depth) {
        atDepth();
        return;
    }
    QTimer::singleShot(0, [=] { nest(depth, atDepth); });
    Delay(5);
}

TEST(CommonTest, BeyondThirtyTwoNestedWaitsSocketInputWaits) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(kEventWaitMs));
    ASSERT_TRUE(server.waitForNewConnection(kEventWaitMs));
    QTcpSocket* peer = server.nextPendingConnection();
    int served = 0;
    QObject::connect(peer, &QTcpSocket::readyRead,
                     [&] { served += static_cast<int>(peer->readAll().size()); });

    struct Case {
        int depth; // the wait inside is one deeper
        int servedInside;
    };
    for (const Case c : {Case{31, 1}, Case{32, 0}, Case{39, 0}}) {
        served = 0;
        int insideCount = -1;
        bool timerServed = false;
        nest(c.depth, [&] {
            client.write("x");
            client.flush();
            QTimer::singleShot(10, [&] { timerServed = true; });
            Delay(100);
            insideCount = served;
        });
        EXPECT_EQ(insideCount, c.servedInside) << c.depth;
        EXPECT_TRUE(timerServed) << c.depth;
        Delay(50); // unwound: the input is taken now
        EXPECT_EQ(served, 1) << c.depth;
    }
}

TEST(CommonTest, DelayKeepsItsTimeWhenTheApplicationQuits) {
    long long waited = -1;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(30, [] { QCoreApplication::quit(); });
        const auto start = clock_type::now();
        Delay(200);
        Delay(100); // the loop cannot run any more
        waited = msSince(start);
    });
    QCoreApplication::exec();
    EXPECT_GE(waited, 300);
}

class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No graphical session unless a case brings its own logind answers.
        m_env.set("ORVANE_LOGINCTL", "/nonexistent/loginctl");
        m_env.set("FAKE_LOGINCTL_DIR", nullptr);
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        // As root, programs without a session run as the program account, which writes the
        // probe's answers at the drive root.
        if (::geteuid() == 0) {
            const auto account = LocalUser::make(QStringLiteral("orvane-prog"));
            ASSERT_TRUE(account);
            m_env.set("ORVANE_PROGRAM_USER", account->name.toLocal8Bit().constData());
            ASSERT_EQ(::chown(QFile::encodeName(m_root.path()).constData(), account->uid, account->gid), 0);
        }
    }

    // A copy of the probe program at <drive root>/<relative>.
    void placeProbe(const QString& relative) {
        const QString path = m_root.path() + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROBE_PATH), path));
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    }

    DriveRoot m_root;
    ScopedEnv m_env;
};

TEST_F(RunProgramTest, PathsFromTheDriveRootAndTheProgramFolder) {
    placeProbe("DeduriVar/Probe/Probe.exe");
    struct Case {
        QString path;
        QString program;
    };
    const Case cases[] = {
        {"/DeduriVar/Probe/Probe.exe", m_root.path() + "/DeduriVar/Probe/Probe.exe"},
        {"\\DeduriVar\\Probe\\Probe.exe", m_root.path() + "/DeduriVar/Probe/Probe.exe"},
        {"launcher_probe", QFileInfo(QStringLiteral(PROBE_PATH)).absoluteFilePath()},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString out = m_root.path() + QStringLiteral("/out%1.txt").arg(++n);
        ASSERT_EQ(RunProgram(c.path, out + " /read  x"), 0) << c.path.toStdString();
        const ProbeOutput p = ProbeOutput::waitFor(out);
        EXPECT_EQ(p.arguments(), (QStringList{c.program, out, "/read", "", "x"})) << c.path.toStdString();
    }
    EXPECT_NE(RunProgram("/DeduriVar/Missing/Missing.exe", "/read"), 0);
    EXPECT_NE(RunProgram("no-such-program", QString()), 0);
}

TEST_F(RunProgramTest, RunsInTheActiveGraphicalSessionWhenRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    const QString uid = QString::number(pw->pw_uid);
    // The drive root is root's here, as the exchange folder's parent is on a machine: the
    // session's user writes its answers into the exchange folder handed to it.
    ASSERT_EQ(::chown(QFile::encodeName(m_root.path()).constData(), 0, 0), 0);
    placeProbe("Pavisto/Pavisto");
    QTemporaryDir answers;
    QFile list(answers.filePath("list"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("  c2 " + uid.toLatin1() + " nobody seat0 tty7\n");
    list.close();
    QFile session(answers.filePath("session-c2"));
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write("Name=nobody\nUser=" + uid.toLatin1() + "\nType=x11\nActive=yes\nDisplay=:5\n");
    session.close();
    qputenv("ORVANE_LOGINCTL", FAKE_LOGINCTL);
    qputenv("FAKE_LOGINCTL_DIR", answers.path().toLocal8Bit());
    launcher::addWritableFolder(m_root.path() + "/Pavisto");

    const QString out = m_root.path() + "/Pavisto/out.txt";
    ASSERT_EQ(RunProgram("Pavisto\\..\\..\\x", QString()), ENOENT);
    ASSERT_EQ(RunProgram("/Pavisto/Pavisto", out + " /capture"), 0);
    const ProbeOutput p = ProbeOutput::waitFor(out);
    EXPECT_EQ(p.values.value("uid"), uid);
    EXPECT_EQ(p.env.value("DISPLAY"), ":5");
    EXPECT_EQ(p.env.value("USER"), "nobody");
    EXPECT_EQ(p.arguments(), (QStringList{m_root.path() + "/Pavisto/Pavisto", out, "/capture"}));
}

} // namespace
