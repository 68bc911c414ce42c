// Ending the instances of a program that other users run.
#include "launcher.h"

#include "pidfd.h"
#include "userfs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

constexpr int kTermMs = 1000; // how long a process has to end after SIGTERM
constexpr int kKillMs = 1000; // and after SIGKILL

// The effective user of a process, from /proc/<pid>/status; -1 when it cannot be told.
long long effectiveUid(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const long long uid = ids.size() > 1 ? ids[1].toLongLong(&ok) : -1;
        return ok ? uid : -1;
    }
    return -1;
}

// Waits until every process of `pidfds` has ended or `ms` have passed; those still running stay.
void waitForEnd(std::vector<int>& pidfds, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pidfds.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::vector<pollfd> watched;
        for (const int fd : pidfds)
            watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), int(left.count())) < 0 && errno != EINTR) return;
        std::vector<int> running;
        for (const pollfd& p : watched) {
            if (p.revents != 0)
                ::close(p.fd);
            else
                running.push_back(p.fd);
        }
        pidfds.swap(running);
    }
}

} // namespace

int endOtherUsersInstances(const QString& program, uid_t keep) {
    const int programFd = userfs::openPath(program);
    if (programFd < 0) return 0;
    struct stat file {};
    const bool known = ::fstat(programFd, &file) == 0;
    ::close(programFd);
    if (!known) return 0;

    // A process of this program file that runs as another user than `keep` and root.
    auto other = [&](const QString& pid) {
        struct stat exe {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid)).constData(), &exe) != 0 ||
            exe.st_dev != file.st_dev || exe.st_ino != file.st_ino)
            return false;
        const long long uid = effectiveUid(pid);
        return uid > 0 && uid != static_cast<long long>(keep);
    };
    std::vector<int> signalled;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const pid_t id = pid_t(pid.toInt(&numeric));
        if (!numeric || id == ::getpid() || !other(pid)) continue;
        // Held, then looked at again: what is looked at is the process the descriptor holds, or
        // one that ended meanwhile, which the signal then no longer reaches.
        const int pidfd = pidfdOpen(id);
        if (pidfd < 0) continue;
        if (other(pid) && pidfdSignal(pidfd, SIGTERM))
            signalled.push_back(pidfd);
        else
            ::close(pidfd);
    }
    const int count = int(signalled.size());
    waitForEnd(signalled, kTermMs);
    for (const int pidfd : signalled)
        pidfdSignal(pidfd, SIGKILL);
    waitForEnd(signalled, kKillMs);
    for (const int pidfd : signalled)
        ::close(pidfd);
    return count;
}

} // namespace launcher
