#pragma once
// An unprivileged local account for tests that need another user on the machine: one who plants
// links in a folder it may write, holds a lock, or runs the programs. The account is made by
// tests/support/test-user.sh, which needs root: without root there is none, and such tests skip.
// What the user does runs in a process of its own (ChildTask), never in a fork of the test's.

#include "ChildTask.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

struct LocalUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;

    // The account `name`, created when missing; none when this process is not root.
    static std::optional<LocalUser> make(const QString& name) {
        if (::geteuid() != 0) return std::nullopt;
        QProcess script;
        script.start(QStringLiteral(ORVANE_TEST_SUPPORT_DIR "/test-user.sh"), {name});
        if (!script.waitForFinished(60000) || script.exitCode() != 0) return std::nullopt;
        const QStringList words =
            QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed().split(u' ');
        if (words.size() != 3) return std::nullopt;
        return LocalUser{name, words[0].toUInt(), words[1].toUInt(), words[2]};
    }

    // The user, with its own group alone, for a ChildProcess.
    Credentials credentials() const { return {uid, gid}; }

    // Runs `task` with `args` in a process of this user's and waits for its end; true when the
    // task succeeded.
    bool run(const ChildTask& task, const QStringList& args = {}) const {
        ChildProcess process({task}, args, credentials());
        return process.wait();
    }

    // A process of this user's that holds an exclusive flock on the file until it is killed
    // (SIGKILL, then waitpid). Returns once the lock is held: the process's id, or -1.
    pid_t holdLock(const QString& file) const {
        static const ChildTask hold = ChildTask::of([](const QStringList& a) {
            const int fd = ::open(QFile::encodeName(a.value(0)).constData(), O_RDONLY | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
            ChildTask::report("held");
            for (;;)
                ::pause();
        });
        ChildProcess process({hold}, {file}, credentials());
        return process.report() == "held" ? process.release() : -1;
    }
};
