#include "instance.h"

#include "LocalUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child process and returns its exit status.
template <class Body> int inChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another instance: a child process that takes the lock "app.lock" in a folder and then does as
// it is told: give the lock up, or end.
class OtherInstance {
public:
    explicit OtherInstance(const QString& folder) {
        if (pipe(m_to) != 0 || pipe(m_from) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            char c = instance::acquire(folder, "app.lock") == instance::Lock::Held ? 'H' : 'x';
            for (;;) {
                (void)!write(m_from[1], &c, 1);
                if (read(m_to[0], &c, 1) != 1 || c == 'e') _exit(0);
                instance::release(folder, "app.lock"); // the process lives on without the lock
            }
        }
    }
    ~OtherInstance() {
        if (m_pid > 0) {
            (void)!write(m_to[1], "e", 1);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_to[0], m_to[1], m_from[0], m_from[1]})
            if (fd >= 0) close(fd);
    }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;

    // True once the child has taken the lock.
    bool holds() {
        char c = 0;
        return m_pid > 0 && read(m_from[0], &c, 1) == 1 && c == 'H';
    }
    // Returns once the child has given the lock up.
    bool release() {
        char c = 'r';
        return write(m_to[1], &c, 1) == 1 && read(m_from[0], &c, 1) == 1;
    }
    // Ends the child as a crash would.
    void crash() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_to[2] = {-1, -1};
    int m_from[2] = {-1, -1};
    pid_t m_pid = -1;
};

int AcquireInChild(const QString& folder, const char* name) {
    return inChild([&] { return int(instance::acquire(folder, name)); });
}

TEST(InstanceTest, ASecondProcessFindsTheLockBusyUntilTheFirstEnds) {
    QTemporaryDir dir;
    OtherInstance first(dir.path());
    ASSERT_TRUE(first.holds());

    EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Busy));
    // Another name is another lock.
    EXPECT_EQ(AcquireInChild(dir.path(), "other.lock"), int(instance::Lock::Held));

    first.crash(); // a crashed instance leaves the lock free
    EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Held));

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir.filePath("app.lock")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceTest, AReleasedLockIsFreeForTheNextInstance) {
    QTemporaryDir dir;
    OtherInstance first(dir.path());
    ASSERT_TRUE(first.holds());
    // Giving up a lock this process does not hold frees nothing.
    EXPECT_EQ(inChild([&] {
                  instance::release(dir.path(), "app.lock");
                  return int(instance::acquire(dir.path(), "app.lock"));
              }),
              int(instance::Lock::Busy));
    ASSERT_TRUE(first.release());
    EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Held));
}

TEST(InstanceTest, TheHoldingProcessMayAskAgain) {
    QTemporaryDir dir;
    EXPECT_EQ(inChild([&] {
                  const auto a = instance::acquire(dir.path(), "app.lock");
                  const auto b = instance::acquire(dir.path(), "app.lock");
                  return a == instance::Lock::Held && b == instance::Lock::Held ? 0 : 1;
              }),
              0);
}

TEST(InstanceTest, HeldTellsWhetherAnInstanceRunsWithoutKeepingTheLock) {
    QTemporaryDir dir;
    EXPECT_FALSE(instance::held(dir.path(), "app.lock")); // no lock file yet
    EXPECT_FALSE(QFile::exists(dir.filePath("app.lock")));
    {
        OtherInstance first(dir.path());
        ASSERT_TRUE(first.holds());
        EXPECT_TRUE(instance::held(dir.path(), "app.lock"));
        EXPECT_FALSE(instance::held(dir.path(), "other.lock"));
        ASSERT_TRUE(first.release());
        EXPECT_FALSE(instance::held(dir.path(), "app.lock"));
        // Asking left the lock free for the next instance.
        EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Held));
    }
    OtherInstance crashed(dir.path());
    ASSERT_TRUE(crashed.holds());
    crashed.crash();
    EXPECT_FALSE(instance::held(dir.path(), "app.lock"));
    EXPECT_FALSE(instance::held(dir.filePath("missing"), "app.lock"));
}

// What another user may put in the lock file's place is neither followed nor waited on.
TEST(InstanceTest, HeldFollowsNoLinkAndWaitsOnNoFifo) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    OtherInstance holder(elsewhere.path());
    ASSERT_TRUE(holder.holds());
    ASSERT_TRUE(QFile::link(elsewhere.filePath("app.lock"), dir.filePath("app.lock")));
    EXPECT_FALSE(instance::held(dir.path(), "app.lock"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.lock")).constData(), 0600), 0);
    EXPECT_FALSE(instance::held(dir.path(), "fifo.lock"));
    for (const char* name : {"", "..", "a/b"})
        EXPECT_FALSE(instance::held(dir.path(), name)) << name;
}

TEST(InstanceTest, ALinkOrAMissingFolderIsAFailureNotALock) {
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(QFile::link(target, dir.filePath("app.lock")));
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "app.lock")); }),
              int(instance::Lock::Failed));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.filePath("missing"), "app.lock")); }),
              int(instance::Lock::Failed));
}

// A lock file another account left in the user's folder (the folder's previous user, who opened
// it to all) and still holds is no instance of this user's program: it neither keeps the service
// waiting for a run nor makes this user's program a second instance.
TEST(InstanceTest, ALockFileOfAnotherAccountIsNoLock) {
    const auto runner = LocalUser::make(QStringLiteral("orvane-prog"));
    const auto previous = LocalUser::make(QStringLiteral("orvane-planter"));
    if (!runner || !previous) GTEST_SKIP() << "needs root to make other users";
    QTemporaryDir base(QStringLiteral("/tmp/instance-test-XXXXXX"));
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString folder = base.filePath("exchange");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), runner->uid, runner->gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QByteArray lockFile = QFile::encodeName(folder + "/app.lock");
    ASSERT_TRUE(previous->run([&] {
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_EXCL, 0777);
        return fd >= 0 && ::fchmod(fd, 0777) == 0 && ::close(fd) == 0;
    }));
    const pid_t holder = previous->holdLock(QFile::decodeName(lockFile));
    ASSERT_GT(holder, 0);

    EXPECT_FALSE(instance::held(folder, "app.lock"));
    EXPECT_TRUE(runner->run([&] { return instance::acquire(folder, "app.lock") == instance::Lock::Failed; }));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// A start runs unless another instance runs; a lock that cannot be had is no reason not to run,
// and says why.
TEST(InstanceTest, AStartRunsUnlessAnotherInstanceRuns) {
    QTemporaryDir dir;
    OtherInstance other(dir.path());
    ASSERT_TRUE(other.holds());
    struct Case {
        const char* what;
        QString folder;
        bool runs;
        bool failure;
    };
    const Case cases[] = {
        {"another instance runs", dir.path(), false, false},
        {"the lock is free", dir.filePath("free"), true, false},
        {"the folder is missing", dir.filePath("missing"), true, true},
    };
    ASSERT_TRUE(QDir().mkpath(dir.filePath("free")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inChild([&] {
                      QString failure;
                      const bool runs = instance::takeForRun(c.folder, "app.lock", &failure);
                      return (runs ? 1 : 0) | (failure.isEmpty() ? 0 : 2);
                  }),
                  (c.runs ? 1 : 0) | (c.failure ? 2 : 0));
    }
}

} // namespace
