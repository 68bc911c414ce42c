// The programs the launcher started, watched until they end, and ended again on request.
#include "launcher.h"

#include "journal.h"
#include "started.h"
#include "userfs.h"

#include <QMutex>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

constexpr int kTermMs = 1000; // how long a program has to end after SIGTERM
constexpr int kKillMs = 1000; // and after SIGKILL

using Watches = std::vector<std::shared_ptr<const Started::Watch>>;

// The programs started so far that may still run.
QMutex g_startedMutex;
Watches g_started;

// Sends `signal` to a started program and to the processes of the session it was started in
// (helpers it started itself). False, with a journal line, when the system refused: this process
// may not signal that user's processes. A program that has ended meanwhile counts as reached.
bool signalStarted(const Started::Watch& w, int signal) {
    // Without a descriptor a process id may by now name another process: it is left alone.
    if (w.fd < 0 || w.ended()) return true;
    // The group keeps its number while the program, one of its members, still runs.
    const bool ownGroup = ::getpgid(w.pid) == w.group;
    int error = 0;
    if (!pidfdSignal(w.fd, signal) && errno != ESRCH) error = errno;
    if (ownGroup && w.group > 1 && ::kill(-w.group, signal) != 0 && errno != ESRCH && error == 0)
        error = errno;
    if (error == 0) return true;
    // One pass over the text: a marker in the program's name stays as it is.
    journal::line(QStringLiteral("Cannot end %1 (process %2, run as %3): %4")
                      .arg(w.program, QString::number(w.pid),
                           w.user.isEmpty() ? QStringLiteral("user %1").arg(w.uid) : w.user,
                           QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

// Waits until every program of `watches` has ended or `ms` have passed; those still running stay.
void waitForEnd(Watches& watches, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::erase_if(watches, [](const auto& w) { return w->fd < 0 || w->ended(); });
    while (!watches.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::vector<pollfd> watched;
        for (const auto& w : watches)
            watched.push_back({w->fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), int(left.count())) < 0 && errno != EINTR) return;
        std::erase_if(watches, [](const auto& w) { return w->ended(); });
    }
}

} // namespace

void keepWatch(std::shared_ptr<const Started::Watch> watch) {
    QMutexLocker lock(&g_startedMutex);
    std::erase_if(g_started, [](const auto& w) { return w->ended(); });
    g_started.push_back(std::move(watch));
}

bool Started::running() const {
    return m_watch && !m_watch->ended();
}

pid_t Started::pid() const {
    return m_watch ? m_watch->pid : 0;
}

void endStarted() {
    QMutexLocker lock(&g_startedMutex);
    for (const auto& w : g_started)
        signalStarted(*w, SIGTERM);
    g_started.clear();
}

int endOtherUsersInstances(const QString& program, uid_t keep) {
    const int programFd = userfs::openPath(program);
    if (programFd < 0) return 0;
    struct stat file {};
    const bool known = ::fstat(programFd, &file) == 0;
    ::close(programFd);
    if (!known) return 0;

    Watches ending;
    {
        QMutexLocker lock(&g_startedMutex);
        for (const auto& w : g_started) {
            if (w->device == file.st_dev && w->inode == file.st_ino && w->uid != keep && w->uid != 0 &&
                w->fd >= 0 && !w->ended())
                ending.push_back(w);
        }
    }
    std::erase_if(ending, [](const auto& w) { return !signalStarted(*w, SIGTERM); });
    const int count = int(ending.size());
    waitForEnd(ending, kTermMs);
    std::erase_if(ending, [](const auto& w) { return !signalStarted(*w, SIGKILL); });
    waitForEnd(ending, kKillMs);
    return count;
}

} // namespace launcher
