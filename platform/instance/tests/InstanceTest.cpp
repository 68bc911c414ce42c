#include "instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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

TEST(InstanceTest, ASecondProcessFindsTheLockBusyUntilTheFirstEnds) {
    QTemporaryDir dir;
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t first = fork();
    if (first == 0) {
        char c = instance::acquire(dir.path(), "app.lock") == instance::Lock::Held ? 'H' : 'x';
        (void)!write(fromChild[1], &c, 1);
        (void)!read(toChild[0], &c, 1); // hold the lock until told to end
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'H');

    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "app.lock")); }),
              int(instance::Lock::Busy));
    // Another name is another lock.
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "other.lock")); }),
              int(instance::Lock::Held));

    kill(first, SIGKILL); // a crashed instance leaves the lock free
    waitpid(first, nullptr, 0);
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "app.lock")); }),
              int(instance::Lock::Held));

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir.filePath("app.lock")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceTest, AReleasedLockIsFreeForTheNextInstance) {
    QTemporaryDir dir;
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t first = fork();
    if (first == 0) {
        instance::release(dir.path(), "app.lock"); // not held yet: nothing happens
        char c = instance::acquire(dir.path(), "app.lock") == instance::Lock::Held ? 'H' : 'x';
        (void)!write(fromChild[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        instance::release(dir.path(), "app.lock");
        (void)!write(fromChild[1], &c, 1);
        (void)!read(toChild[0], &c, 1); // the process lives on without the lock
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'H');
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "app.lock")); }),
              int(instance::Lock::Busy));
    ASSERT_EQ(write(toChild[1], "r", 1), 1);
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    EXPECT_EQ(inChild([&] { return int(instance::acquire(dir.path(), "app.lock")); }),
              int(instance::Lock::Held));
    ASSERT_EQ(write(toChild[1], "e", 1), 1);
    waitpid(first, nullptr, 0);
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

} // namespace
