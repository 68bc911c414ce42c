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

// Runs `task` with `args` in a process of its own: the number it reported, or -1.
int inChild(const ChildTask& task, const QStringList& args) {
    ChildProcess child({task}, args);
    bool number = false;
    const int n = child.report().toInt(&number);
    return child.wait() && number ? n : -1;
}

// instance::acquire(folder, name), as a number.
const ChildTask kAcquire = ChildTask::of(
    [](const QStringList& a) { return QByteArray::number(int(instance::acquire(a[0], a[1]))); });

// Another instance: a process that takes the lock "app.lock" in a folder and then does as it is
// told: give the lock up (each go), or end.
class OtherInstance {
public:
    explicit OtherInstance(const QString& folder)
        : m_process({ChildTask::of([](const QStringList& a) {
                        ChildTask::report(instance::acquire(a[0], "app.lock") == instance::Lock::Held ? "H"
                                                                                                      : "x");
                        char c;
                        while (::read(STDIN_FILENO, &c, 1) == 1) {
                            instance::release(a[0], "app.lock"); // the process lives on without the lock
                            ChildTask::report("r");
                        }
                        return true;
                    })},
                    {folder}) {}

    // True once the process has taken the lock.
    bool holds() { return m_process.report() == "H"; }
    // Returns once the process has given the lock up.
    bool release() { return m_process.go() && m_process.report() == "r"; }
    // Ends the process as a crash would.
    void crash() { m_process.kill(); }

private:
    ChildProcess m_process;
};

int AcquireInChild(const QString& folder, const char* name) {
    return inChild(kAcquire, {folder, QString::fromLatin1(name)});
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
    const ChildTask releaseAndAcquire = ChildTask::of([](const QStringList& a) {
        instance::release(a[0], "app.lock");
        return QByteArray::number(int(instance::acquire(a[0], "app.lock")));
    });
    EXPECT_EQ(inChild(releaseAndAcquire, {dir.path()}), int(instance::Lock::Busy));
    ASSERT_TRUE(first.release());
    EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Held));
}

TEST(InstanceTest, TheHoldingProcessMayAskAgain) {
    QTemporaryDir dir;
    const ChildTask acquireTwice = ChildTask::of([](const QStringList& a) {
        const auto first = instance::acquire(a[0], "app.lock");
        const auto second = instance::acquire(a[0], "app.lock");
        return QByteArray(first == instance::Lock::Held && second == instance::Lock::Held ? "0" : "1");
    });
    EXPECT_EQ(inChild(acquireTwice, {dir.path()}), 0);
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
    EXPECT_EQ(AcquireInChild(dir.path(), "app.lock"), int(instance::Lock::Failed));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(AcquireInChild(dir.filePath("missing"), "app.lock"), int(instance::Lock::Failed));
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
    const QString lockFile = folder + "/app.lock";
    const ChildTask openToAll = ChildTask::of([](const QStringList& a) {
        const int fd = ::open(QFile::encodeName(a[0]).constData(), O_RDWR | O_CREAT | O_EXCL, 0777);
        return fd >= 0 && ::fchmod(fd, 0777) == 0 && ::close(fd) == 0;
    });
    ASSERT_TRUE(previous->run(openToAll, {lockFile}));
    const pid_t holder = previous->holdLock(lockFile);
    ASSERT_GT(holder, 0);

    EXPECT_FALSE(instance::held(folder, "app.lock"));
    const ChildTask refused = ChildTask::of(
        [](const QStringList& a) { return instance::acquire(a[0], "app.lock") == instance::Lock::Failed; });
    EXPECT_TRUE(runner->run(refused, {folder}));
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
        const ChildTask takeForRun = ChildTask::of([](const QStringList& a) {
            QString failure;
            const bool runs = instance::takeForRun(a[0], "app.lock", &failure);
            return QByteArray::number((runs ? 1 : 0) | (failure.isEmpty() ? 0 : 2));
        });
        EXPECT_EQ(inChild(takeForRun, {c.folder}), (c.runs ? 1 : 0) | (c.failure ? 2 : 0));
    }
}

} // namespace
