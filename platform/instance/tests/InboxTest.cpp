/*
 * Tests the inbox end to end, across processes. Each test starts an InboxPeer in serve mode as the
 * resident. It then hands commands over, either from this process through handOver or from another
 * InboxPeer in send mode. It checks the HandOver result against what the resident wrote to ran.txt
 * in the folder. Tests that need root skip without it: one keeps a command running by holding the
 * resident's open of ran.txt, and another runs the sender as another user.
 */
#include "instance.h"

#include "EventWait.h"
#include "HeldOpen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A resident instance of its own process, serving the inbox of `folder`.
class Resident {
public:
    // The peer prints "ready" only after listen succeeded, so once ready() holds, the inbox socket
    // exists and handOver can reach it.
    Resident(const QString& folder, int commandMs) {
        m_process.setProgram(QStringLiteral(INBOX_PEER));
        m_process.setArguments({QStringLiteral("serve"), folder, QString::number(commandMs)});
        m_process.start();
        m_ready = m_process.waitForReadyRead(kEventWaitMs) && m_process.readLine().startsWith("ready");
    }
    // Killing the peer keeps a test that fails before "/quit" from leaving a process behind;
    // waitForFinished then collects it.
    ~Resident() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready() const { return m_ready; }
    // The peer listens under its own process id, so this is the id that handOver needs to find its
    // inbox.
    qint64 id() const { return m_process.processId(); }
    bool ends() { return m_process.waitForFinished(kEventWaitMs); }

private:
    QProcess m_process;
    bool m_ready = false;
};

// A file that cannot be opened reads as an empty string, so "nothing ran" compares equal to
// QString().
QString lines(const QString& folder, const char* name) {
    QFile file(folder + u'/' + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ranIn(const QString& folder) {
    return lines(folder, "ran.txt");
}

// Each command takes 300 ms in the handler, and Done only comes after ran.txt was appended, so
// reading it right after the hand-over already shows the line. The non-ASCII command checks that
// the text survives as UTF-8.
TEST(InboxTest, TheSenderWaitsUntilTheResidentHasRunItsCommand) {
    QTemporaryDir dir;
    Resident resident(dir.path(), 300);
    ASSERT_TRUE(resident.ready());
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral(u"/read 读 x"), kEventWaitMs),
              instance::HandOver::Done);
    EXPECT_EQ(ranIn(dir.path()), QStringLiteral(u"/read 读 x\n")) << "acknowledged only once it had run";
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/quit"), kEventWaitMs),
              instance::HandOver::Done);
    EXPECT_TRUE(resident.ends());
    EXPECT_EQ(ranIn(dir.path()), QStringLiteral(u"/read 读 x\n/quit\n"));
}

TEST(InboxTest, AGoneOrDyingResidentIsToldApartFromOneThatAnswered) {
    QTemporaryDir dir;
    Resident resident(dir.path(), 0);
    ASSERT_TRUE(resident.ready());
    // No process is expected to listen as id + 1, so no inbox answers under that name.
    EXPECT_EQ(instance::handOver(dir.path(), resident.id() + 1, QStringLiteral("/read"), 2000),
              instance::HandOver::Unreachable);
    // The handler calls _exit on "/crash" before any acknowledgement, so the connection ends
    // unanswered.
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/crash"), 5000),
              instance::HandOver::Unanswered);
    ASSERT_TRUE(resident.ends());
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/read"), 2000),
              instance::HandOver::Unreachable);
}

TEST(InboxTest, ASlowResidentRunsOutOfTheSendersTime) {
    QTemporaryDir dir;
    // A 3000 ms handler against a 500 ms timeout makes the sender give up first.
    Resident resident(dir.path(), 3000);
    ASSERT_TRUE(resident.ready());
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/read"), 500),
              instance::HandOver::Unanswered);
}

// A later start that stopped waiting (its caller has been answered meanwhile) must not have its
// command run afterwards.
TEST(InboxTest, ACommandWhoseSenderHasGoneIsDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "holding an open needs root";
    QTemporaryDir dir;
    Resident resident(dir.path(), 0);
    ASSERT_TRUE(resident.ready());
    // The first command is held where the resident ends it (its open of ran.txt) until the second
    // sender has given up.
    const QString ran = dir.filePath(QStringLiteral("ran.txt"));
    ASSERT_TRUE(QFile(ran).open(QIODevice::WriteOnly));
    // Only the resident's open is held, so this test's own reads of ran.txt pass.
    HeldOpen held(QFile::encodeName(ran).toStdString(), [&](pid_t pid) { return pid == resident.id(); });
    ASSERT_TRUE(held.valid()) << "fanotify: " << std::strerror(errno);
    QProcess first;
    first.start(QStringLiteral(INBOX_PEER),
                {QStringLiteral("send"), dir.path(), QString::number(resident.id()), QStringLiteral("/first"),
                 QString::number(kEventWaitMs)});
    // A held open means "/first" is inside the handler. "/second" then waits behind it, gives up
    // after 300 ms, and is dropped when its turn comes.
    ASSERT_GT(held.wait(kEventWaitMs), 0);
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/second"), 300),
              instance::HandOver::Unanswered);
    held.release();
    ASSERT_TRUE(first.waitForFinished(kEventWaitMs));
    EXPECT_EQ(first.exitCode(), int(instance::HandOver::Done));
    EXPECT_EQ(instance::handOver(dir.path(), resident.id(), QStringLiteral("/third"), kEventWaitMs),
              instance::HandOver::Done);
    // "/second" never ran, though it was handed over before "/third".
    EXPECT_EQ(ranIn(dir.path()), QStringLiteral("/first\n/third\n"));
}

// A socket file that a crashed instance left behind.
void leaveSocket(const QString& path) {
    // Binding creates the socket file, and closing it without unlinking leaves a socket nobody
    // listens on, as a crashed instance would. The zeroed address ends the path.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(InboxTest, ANewResidentClearsTheInboxesCrashedOnesLeftAndTheInboxIsItsUsersAlone) {
    QTemporaryDir dir;
    leaveSocket(instance::inboxName(dir.path(), 999999));
    const QString notASocket = instance::inboxName(dir.path(), 999998);
    // A regular file under an inbox name must survive listen: only sockets are cleared.
    QFile(notASocket).open(QIODevice::WriteOnly);
    Resident resident(dir.path(), 0);
    ASSERT_TRUE(resident.ready());
    EXPECT_FALSE(QFileInfo::exists(instance::inboxName(dir.path(), 999999)));
    EXPECT_TRUE(QFileInfo::exists(notASocket));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(instance::inboxName(dir.path(), resident.id())).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // No group or other permission bits means no other user can connect.
    EXPECT_EQ(st.st_mode & 077, 0u) << "others may not connect";
}

TEST(InboxTest, ALongFolderGetsAnInboxOutsideIt) {
    QTemporaryDir dir;
    // A 100-character component makes "<folder>/.inbox-<id>" too long for a local socket address;
    // the two folders differing by one character must not share a hashed name.
    const QString deep = dir.path() + u'/' + QString(100, u'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    EXPECT_FALSE(instance::inboxName(deep, 1).startsWith(deep));
    EXPECT_NE(instance::inboxName(deep, 1), instance::inboxName(deep + u'e', 1));
    Resident resident(deep, 0);
    ASSERT_TRUE(resident.ready());
    EXPECT_EQ(instance::handOver(deep, resident.id(), QStringLiteral("/quit"), 5000),
              instance::HandOver::Done);
}

TEST(InboxTest, AnotherUserCannotHandOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the sender as another user";
    QTemporaryDir dir;
    QProcess user;
    user.start(QStringLiteral(TEST_USER_SCRIPT), {QStringLiteral("orvane-desk")});
    ASSERT_TRUE(user.waitForFinished(kEventWaitMs));
    const QStringList ids = QString::fromUtf8(user.readAllStandardOutput()).split(u' ');
    ASSERT_GE(ids.size(), 2);
    // The sender runs from a copy that the other user can reach wherever the build tree lies.
    QTemporaryDir bin;
    const QString peer = bin.filePath(QStringLiteral("InboxPeer"));
    // The copy and both folders are opened to others (0755) so the other user can run the peer and
    // reach the socket path. Only the user check can then refuse it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(INBOX_PEER), peer));
    ASSERT_EQ(::chmod(QFile::encodeName(bin.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    Resident resident(dir.path(), 0);
    ASSERT_TRUE(resident.ready());
    QProcess sender;
    // setpriv runs the sender with the other user's uid and gid (ids[0], ids[1]) and no extra
    // groups.
    sender.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=") + ids[0], QStringLiteral("--regid=") + ids[1],
                  QStringLiteral("--clear-groups"), peer, QStringLiteral("send"), dir.path(),
                  QString::number(resident.id()), QStringLiteral("/read"), QStringLiteral("2000")});
    ASSERT_TRUE(sender.waitForFinished(kEventWaitMs));
    EXPECT_EQ(sender.exitCode(), int(instance::HandOver::Unreachable));
    EXPECT_EQ(ranIn(dir.path()), QString());
}

} // namespace
