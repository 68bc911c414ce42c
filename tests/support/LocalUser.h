#pragma once
// An unprivileged local account for tests that need another user on the machine: one who plants
// links in a folder it may write, holds a lock, or runs the programs. The account is made by
// tests/support/test-user.sh, which needs root: without root there is none, and such tests skip.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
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

    // Runs `work` in a child process that has become this user (groups, group, user), and waits
    // for it. True when `work` returned true. The child calls only what `work` calls and ends with
    // _exit, so give it plain system calls.
    bool run(const std::function<bool()>& work) const {
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            const bool ok = ::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && work();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A child process of this user that holds an exclusive flock on the file until it is killed
    // (SIGKILL, then waitpid). Returns once the lock is held: the child's process id, or -1.
    pid_t holdLock(const QString& file) const {
        const QByteArray path = QFile::encodeName(file);
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
                const int fd = ::open(path.constData(), O_RDONLY | O_CREAT, 0600);
                if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "h", 1) == 1) ::pause();
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        const bool held = child > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (held) return child;
        if (child > 0) ::waitpid(child, nullptr, 0);
        return -1;
    }
};
