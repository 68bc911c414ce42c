// The bridge to the capture program, with a stand-in for the program that ends its run as the
// program does, and real request objects for plain HTTP and WebSocket requests.
#include "PavixCtrl.h"

#include "CaptureArgs.h"
#include "DriveRoot.h"
#include "EventWait.h"
#include "LocalUser.h"
#include "PageAddress.h"
#include "ScopedEnv.h"
#include "TestRequests.h"
#include "codepage.h"
#include "httpInfoCtrl.h"
#include "journal.h"
#include "userfs.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using testrequests::request;
using testrequests::webSocket;

QString event(int cstat, const QByteArray& picture) {
    return QStringLiteral("{\"act\":\"Pavisto-OnDataIn\",\"STAT\":2,\"CSTAT\":%1,\"CIMG\":\"%2\"}")
        .arg(cstat)
        .arg(QString::fromLatin1(picture.toBase64()));
}

class PavixCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As root, the program runs as the program account, which must reach the drive root.
        if (::geteuid() == 0) {
            m_account = LocalUser::make(QStringLiteral("orvane-prog"));
            ASSERT_TRUE(m_account);
            m_env.set("ORVANE_PROGRAM_USER", m_account->name.toLocal8Bit().constData());
            ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        }
        ASSERT_TRUE(QFile::copy(PAVISTO_STANDIN, m_root.path() + "/standin.sh"));
        ::chmod(QFile::encodeName(m_root.path() + "/standin.sh").constData(), 0755);
        m_ctrl = std::make_unique<PavixCtrl>(nullptr, m_root.path() + "/standin.sh");
        result(4, "picture bytes");
    }
    void TearDown() override {
        for (const char* name : {"ORVANE_STANDIN_CSTAT", "ORVANE_STANDIN_PICTURE", "ORVANE_STANDIN_DELAY",
                                 "ORVANE_STANDIN_CRASH"})
            qunsetenv(name);
    }

    // What the stand-in program ends its next run with.
    static void result(int cstat, const QByteArray& picture, int delaySeconds = 0) {
        qputenv("ORVANE_STANDIN_CSTAT", QByteArray::number(cstat));
        qputenv("ORVANE_STANDIN_PICTURE", picture);
        qputenv("ORVANE_STANDIN_DELAY", QByteArray::number(delaySeconds));
    }
    QString exchange(const QString& name) const { return m_root.path() + "/Pavisto/" + name; }
    QByteArray file(const QString& name) const {
        QFile f(exchange(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString waitForEvent() {
        QString e;
        waitUntil([&] {
            if (e.isEmpty()) e = m_ctrl->GEVTS();
            return !e.isEmpty();
        });
        return e;
    }

    DriveRoot m_root;
    ScopedEnv m_env;
    std::unique_ptr<PavixCtrl> m_ctrl;
    std::optional<LocalUser> m_account;
};

TEST_F(PavixCtrlTest, PlainHttpRunKeepsItsEventForOnePoll) {
    auto http = request("GET /pavisto/capture?MODE=2 HTTP/1.1\r\n\r\n");
    QSignalSpy pushed(m_ctrl.get(), &PavixCtrl::ScStateChange);
    EXPECT_EQ(m_ctrl->DoUserMethod(*http, QString()), R"({"act":"pavisto-capture","STAT":0})");
    EXPECT_EQ(waitForEvent(), event(4, "picture bytes"));
    EXPECT_EQ(m_ctrl->GEVTS(), "");
    EXPECT_EQ(pushed.count(), 0);
    // MColor and picType missing: empty words, which the program reads as black and JPEG.
    EXPECT_EQ(file("args"), "/capture\n" + QByteArray(pavisto::kCallerMarker) + "\n2\n\n0\n\n");
    EXPECT_TRUE(file("at-start.cfg").contains("STAT=0")) << file("at-start.cfg").constData();
    EXPECT_FALSE(file("at-start.cfg").contains("CURL"));
    // The exchange folder lets in no one but the user the program ran as (and root).
    const QByteArray folder = QFile::encodeName(m_root.path() + "/Pavisto");
    struct stat st {};
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    if (m_account) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 01770u);
        const int fd = ::open(folder.constData(), O_PATH | O_CLOEXEC);
        EXPECT_TRUE(userfs::sharedWithAlone(fd, m_account->uid));
        ::close(fd);
    } else {
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}

TEST_F(PavixCtrlTest, WebSocketRunPushesItsEventToTheRequestsSlot) {
    auto ws = webSocket(5);
    QSignalSpy pushed(m_ctrl.get(), &PavixCtrl::ScStateChange);
    EXPECT_EQ(m_ctrl->DoUserMethod(*ws, "act=pavisto-CAPTURE&MODE=3&CURL=http%3A%2F%2Fa.test%2Fx%3Fy%3D1&"
                                        "MColor=%23fff&WMin=1&picType=gif"),
              R"({"act":"pavisto-CAPTURE","STAT":0})");
    ASSERT_TRUE(waitUntil([&] { return pushed.count() == 1; }));
    EXPECT_EQ(pushed[0][0].toString(), event(4, "picture bytes"));
    EXPECT_EQ(pushed[0][1].toString(), "");
    EXPECT_EQ(pushed[0][2].toInt(), 5);
    EXPECT_EQ(m_ctrl->GEVTS(), "");
    EXPECT_EQ(file("args"), "/capture\n" + QByteArray(pavisto::kCallerMarker) + "\n3\n#fff\n1\ngif\n");
    EXPECT_TRUE(file("at-start.cfg").contains("CURL=http://a.test/x?y=1\r\n"))
        << file("at-start.cfg").constData();
}

// Every page run writes its own address, whole, in a form the exchange file holds; an address
// the file cannot hold never leaves the previous run's in its place.
TEST_F(PavixCtrlTest, EveryPageRunWritesItsOwnAddress) {
    const QString longQuery = "http://a.test/x?" + QString(300, u'q') + "&c=end";
    const QString tooLong = "http://a.test/x?" + QString(pavisto::PageAddress::kMaxBytes, u'q');
    const struct {
        QString given;
        QString written;
    } cases[] = {
        {"http://a.test/first", "http://a.test/first"},
        {"http://a.test/x?c=00aa\r\n00", "http://a.test/x?c=00aa00"},
        {longQuery, longQuery},
        {"http://a.test/x?e=😀&c=中", "http://a.test/x?e=%F0%9F%98%80&c=中"},
        {tooLong, ""},
    };
    auto http = request("GET /pavisto/capture HTTP/1.1\r\n\r\n");
    for (const auto& c : cases) {
        const QString message = "act=pavisto-capture&MODE=3&CURL=" + QUrl::toPercentEncoding(c.given);
        EXPECT_EQ(m_ctrl->DoUserMethod(*http, message), R"({"act":"pavisto-capture","STAT":0})");
        waitForEvent();
        const QByteArray cfg = file("at-start.cfg");
        EXPECT_TRUE(cfg.contains("\r\nCURL=" + codepage::toAnsi(c.written) + "\r\n"))
            << c.given.left(40).toStdString() << "\n"
            << cfg.left(200).constData();
    }
}

// The first capture after the desktop user changed: the folder passes to the program's user
// before the run's keys are written, so the previous user's picture goes and the page address of
// this run stays.
TEST_F(PavixCtrlTest, AChangeOfUserTakesThePreviousUsersPictureAndKeepsThisRunsKeys) {
    const auto previous = LocalUser::make(QStringLiteral("orvane-desk"));
    if (!previous) GTEST_SKIP() << "needs root to hand the folder between users";
    for (const char* name : {"", "cap.jpg", "PVX.cfg"}) {
        const QString path = exchange(QLatin1String(name));
        if (*name) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the previous user's");
        }
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), previous->uid, previous->gid), 0) << name;
    }
    result(3, QByteArray());
    auto ws = webSocket(5);
    QSignalSpy pushed(m_ctrl.get(), &PavixCtrl::ScStateChange);
    m_ctrl->DoUserMethod(*ws, "act=pavisto-capture&MODE=3&CURL=http%3A%2F%2Fa.test%2F");
    ASSERT_TRUE(waitUntil([&] { return pushed.count() == 1; }));
    EXPECT_EQ(pushed[0][0].toString(), event(3, ""));
    EXPECT_TRUE(file("at-start.cfg").contains("CURL=http://a.test/\r\n")) << file("at-start.cfg").constData();
}

TEST_F(PavixCtrlTest, APictureIsSentOnlyForAResultAboveZeroAndOnlyFromAPlainFile) {
    // Cancelled: no picture, though an old one lies there.
    result(0, "old picture");
    auto http = request("GET /pavisto/capture?MODE=1 HTTP/1.1\r\n\r\n");
    m_ctrl->DoUserMethod(*http, QString());
    EXPECT_EQ(waitForEvent(), event(0, ""));

    // A link the desktop user put in the picture's place is not followed.
    QFile secret(m_root.path() + "/secret");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("root's file");
    secret.close();
    result(3, QByteArray());
    QFile::remove(exchange("cap.jpg"));
    ASSERT_TRUE(QFile::link(m_root.path() + "/secret", exchange("cap.jpg")));
    m_ctrl->DoUserMethod(*http, QString());
    EXPECT_EQ(waitForEvent(), event(3, ""));
}

// A run the program ended without a picture because of an error is said in the journal, with the
// error it recorded; a run the user cancelled, and one that has its picture, are not.
TEST_F(PavixCtrlTest, ARunEndedByAnErrorLeavesItsReasonInTheJournal) {
    struct Case {
        const char* what;
        int cstat;
        const char* lerror;
        const char* line; // the journal line, or none
    };
    const Case cases[] = {
        {"no picture of the screen", 0,
         "5no picture of the screen: the screenshot portal refused the screenshot",
         "A screen capture ended without a picture: 5no picture of the screen: the screenshot portal refused "
         "the screenshot\n"},
        {"cancelled by the user", 0, "0", nullptr},
        {"captured", 4, "0", nullptr},
    };
    QByteArrayList lines;
    journal::setSink([&lines](const QByteArray& line) { lines.append(line); });
    auto http = request("GET /pavisto/capture?MODE=2 HTTP/1.1\r\n\r\n");
    for (const Case& c : cases) {
        lines.clear();
        result(c.cstat, "picture bytes");
        qputenv("ORVANE_STANDIN_LERROR", c.lerror);
        m_ctrl->DoUserMethod(*http, QString());
        EXPECT_EQ(waitForEvent(), event(c.cstat, c.cstat > 0 ? "picture bytes" : "")) << c.what;
        EXPECT_EQ(lines, c.line ? QByteArrayList{c.line} : QByteArrayList{}) << c.what;
    }
    journal::setSink({});
    qunsetenv("ORVANE_STANDIN_LERROR");
}

TEST_F(PavixCtrlTest, AProgramThatDoesNotStartGivesItsErrorAndNoPoll) {
    PavixCtrl missing(nullptr, m_root.path() + "/no-such-program");
    auto http = request("GET /pavisto/capture?MODE=2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing.DoUserMethod(*http, QString()),
              QStringLiteral(R"({"act":"pavisto-capture","STAT":%1})").arg(ENOENT));
    QFile f(exchange("PVX.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[SCSTATS]\r\nSTAT=2\r\nCSTAT=4\r\n");
    f.close();
    serveEvents(300);
    EXPECT_EQ(missing.GEVTS(), "");

    EXPECT_EQ(missing.DoUserMethod(*http, "act=pavisto-status"), "");
}

// Whether or not the poll has looked since the plain run's program reported: here the next run
// comes before it could (no event is served between the report and the next run's start).
TEST_F(PavixCtrlTest, AnEventLeftFromAPlainHttpRunGoesToTheNextWebSocketRunAtOnce) {
    auto http = request("GET /pavisto/capture?MODE=2 HTTP/1.1\r\n\r\n");
    m_ctrl->DoUserMethod(*http, QString());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
    while (!file("PVX.cfg").contains("STAT=2") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(file("PVX.cfg").contains("STAT=2"));

    result(1, "second", 3);
    auto ws = webSocket(7);
    QSignalSpy pushed(m_ctrl.get(), &PavixCtrl::ScStateChange);
    m_ctrl->DoUserMethod(*ws, "act=pavisto-capture&MODE=5");
    ASSERT_TRUE(waitUntil([&] { return pushed.count() == 1; }));
    EXPECT_EQ(pushed[0][0].toString(), event(4, "picture bytes"));
    EXPECT_EQ(pushed[0][2].toInt(), 7);
    ASSERT_TRUE(waitUntil([&] { return pushed.count() == 2; }));
    EXPECT_EQ(pushed[1][0].toString(), event(1, "second"));
}

// A program gone before its report (a crash) ends the run as cancelled, picture or not; while
// an instance holds the program's lock, the one started for the run that ended at once as a
// second instance ends nothing.
TEST_F(PavixCtrlTest, ARunWhoseProgramIsGoneEndsAsCancelled) {
    result(4, "half a picture");
    qputenv("ORVANE_STANDIN_CRASH", "1");
    auto http = request("GET /pavisto/capture?MODE=2 HTTP/1.1\r\n\r\n");
    m_ctrl->DoUserMethod(*http, QString());
    EXPECT_EQ(waitForEvent(), event(0, ""));

    if (!m_account) GTEST_SKIP() << "another instance's lock needs the program account";
    const pid_t instance = m_account->holdLock(exchange(pavisto::exchange::kLockFile));
    ASSERT_GT(instance, 0);
    QFile::remove(exchange("args"));
    m_ctrl->DoUserMethod(*http, QString());
    ASSERT_TRUE(waitUntil([&] { return file("args").startsWith("/capture"); }));
    serveEvents(500);
    EXPECT_EQ(m_ctrl->GEVTS(), "");
    ::kill(instance, SIGKILL);
    ::waitpid(instance, nullptr, 0);
    EXPECT_EQ(waitForEvent(), event(0, ""));
}

} // namespace
