#include "instance.h"

#include "userfs.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace instance {

namespace {
QMutex g_mutex;
QHash<QString, int> g_held; // lock file → descriptor, kept open until the process ends
} // namespace

Lock acquire(const QString& folder, const QString& name) {
    const QString path = folder + u'/' + name;
    QMutexLocker lock(&g_mutex);
    if (g_held.contains(path)) return Lock::Held;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Lock::Failed;
    // A lock file of another account's (left there, or put there to hold this program up) is no
    // lock of this program's.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        ::close(fd);
        return Lock::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Lock::Busy : Lock::Failed;
    }
    g_held.insert(path, fd);
    return Lock::Held;
}

bool takeForRun(const QString& folder, const QString& name, QString* failure) {
    switch (acquire(folder, name)) {
    case Lock::Held:
        return true;
    case Lock::Busy:
        return false;
    case Lock::Failed:
        break;
    }
    if (failure) *failure = QStringLiteral("the instance lock %1/%2 cannot be taken").arg(folder, name);
    return true;
}

bool held(const QString& folder, const QString& name) {
    if (!userfs::isEntryName(name)) return false;
    const userfs::Folder opened = userfs::Folder::open(folder);
    if (!opened.valid()) return false;
    // O_NONBLOCK: a FIFO in the lock file's place must not hold the caller.
    const int fd = ::openat(opened.fd(), QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool busy = false;
    // Only the lock file of the folder's user (who runs the programs) counts: root's only in a
    // folder of root's alone, where no user can have moved one of root's files.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == opened.user()) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        busy = rc != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd); // lets go of the shared lock, if it was taken
    return busy;
}

void release(const QString& folder, const QString& name) {
    QMutexLocker lock(&g_mutex);
    const auto it = g_held.constFind(folder + u'/' + name);
    if (it == g_held.cend()) return;
    ::close(it.value()); // the last descriptor of the lock: the lock goes with it
    g_held.erase(it);
}

} // namespace instance
