// Whether a companion program still serves a run, with real processes: programs started through
// the launcher, and another process holding the program's instance lock.
#include "ProgramWatch.h"

#include "EventWait.h"
#include "LocalUser.h"
#include "ScopedEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProgramWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        // As root, programs run as the program account.
        if (::geteuid() == 0) {
            const auto account = LocalUser::make(QStringLiteral("orvane-prog"));
            ASSERT_TRUE(account);
            m_env.set("ORVANE_PROGRAM_USER", account->name.toLocal8Bit().constData());
        }
    }

    // A program that runs until it is killed.
    launcher::Started startSleeper() {
        launcher::Started started;
        EXPECT_EQ(launcher::start(QStringLiteral("/bin/sleep"), QStringLiteral("600"), &started), 0);
        return started;
    }
    static void kill(const launcher::Started& program) { ::kill(program.pid(), SIGKILL); }

    // Another instance: a process that holds the lock until it is killed.
    pid_t holdLock() {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const QByteArray path = QFile::encodeName(m_folder.filePath(QStringLiteral("app.lock")));
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CREAT, 0600);
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "h", 1) == 1) ::pause();
            ::_exit(1);
        }
        char c = 0;
        const bool held = child > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
        return held ? child : -1;
    }

    ScopedEnv m_env;
    QTemporaryDir m_folder;
    ProgramWatch m_watch{m_folder.path(), QStringLiteral("app.lock")};
};

TEST_F(ProgramWatchTest, ServesWhileAProgramOfTheRunRunsOrAnInstanceHoldsTheLock) {
    EXPECT_FALSE(m_watch.serving()); // nothing started, no lock

    const launcher::Started first = startSleeper();
    const launcher::Started second = startSleeper();
    m_watch.add(first);
    m_watch.add(second);
    EXPECT_TRUE(m_watch.serving());
    kill(first);
    EXPECT_TRUE(waitUntil([&] { return !first.running(); }));
    EXPECT_TRUE(m_watch.serving()); // the other start of the run still runs
    kill(second);
    EXPECT_TRUE(waitUntil([&] { return !m_watch.serving(); }));

    // An instance that none of the run's starts is: it holds the lock.
    const pid_t holder = holdLock();
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(m_watch.serving());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_FALSE(m_watch.serving());
}

TEST_F(ProgramWatchTest, ANewRunForgetsThePreviousRunsPrograms) {
    const launcher::Started earlier = startSleeper();
    m_watch.add(earlier);
    EXPECT_TRUE(m_watch.serving());
    m_watch.begin();
    EXPECT_FALSE(m_watch.serving());
    kill(earlier);
}

} // namespace
