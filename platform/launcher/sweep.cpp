// Removing the folders a hand-over replaced: on a thread of their own, as the user they were for.
#include "sweep.h"

#include "pidfd.h"
#include "userfs.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace launcher {
namespace {

// How long one folder's removal may take before its process is ended; what is left stays.
constexpr int kRemovalLimitMs = 10 * 60 * 1000;

// ---- in the removing process: system calls only, no allocation ------------------------------

struct Dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

constexpr size_t kListBytes = 16384;

bool isDots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A fresh name in the folder for an entry lifted into it: "\x01" and a number.
void liftedName(char* into, unsigned long number) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    int at = 0;
    into[at++] = '\x01';
    while (n > 0)
        into[at++] = digits[--n];
    into[at] = '\0';
}

// Calls `each` with the name of every entry of the folder open at `fd` from where its listing
// stands ("." and ".." left out), through a buffer of the caller's stack.
template <class Each> void forEachEntry(int fd, Each each) {
    alignas(Dirent64) char list[kListBytes];
    long n;
    while ((n = ::syscall(SYS_getdents64, fd, list, sizeof list)) > 0) {
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(list + at);
            at += d->d_reclen;
            if (!isDots(d->d_name)) each(d->d_name);
        }
    }
}

// Removes the entry `name` of the folder `folder` when it is no folder or an empty one.
bool unlinkEntry(int folder, const char* name) {
    return ::unlinkat(folder, name, 0) == 0 ||
           (errno == EISDIR && ::unlinkat(folder, name, AT_REMOVEDIR) == 0);
}

// Empties the folder `name` of `top` as far as this process may: its files go, and its folders
// are lifted into `top` under fresh names, so that no walk ever goes deeper than one folder. A
// folder on another file system (a mount) is never entered. True when anything changed.
bool emptyInto(int top, const char* name, dev_t device, unsigned long& lifted) {
    struct stat st {};
    if (::fstatat(top, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device)
        return false;
    const int sub = ::openat(top, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (sub < 0) return false;
    struct stat opened {};
    bool changed = false;
    if (::fstat(sub, &opened) == 0 && opened.st_dev == device && opened.st_ino == st.st_ino) {
        forEachEntry(sub, [&](const char* entry) {
            if (unlinkEntry(sub, entry)) {
                changed = true;
                return;
            }
            char fresh[32];
            for (int attempt = 0; attempt < 8; ++attempt) {
                liftedName(fresh, lifted++);
                if (::renameat2(sub, entry, top, fresh, RENAME_NOREPLACE) == 0) {
                    changed = true;
                    return;
                }
                if (errno != EEXIST) return;
            }
        });
    }
    ::close(sub);
    return changed;
}

// Removes what this process may of the folder open at `top`, at any depth.
void removeContents(int top) {
    struct stat topSt {};
    if (::fstat(top, &topSt) != 0) return;
    unsigned long lifted = 0;
    for (bool changed = true; changed;) {
        changed = false;
        if (::lseek(top, 0, SEEK_SET) < 0) return;
        forEachEntry(top, [&](const char* entry) {
            // A folder that still holds entries is emptied (and goes on the next round).
            if (unlinkEntry(top, entry) ||
                ((errno == ENOTEMPTY || errno == EEXIST) && emptyInto(top, entry, topSt.st_dev, lifted)))
                changed = true;
        });
    }
}

// Runs removeContents on the folder open at `folderFd` (O_PATH) in a process of the user's, and
// waits for it (at most kRemovalLimitMs).
void removeAs(const userfs::FolderUser& user, int folderFd) {
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(1, &user.gid) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0 || ::geteuid() == 0)
            ::_exit(1);
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        // Opened for reading as the user: only what the user may read is listed.
        const int listed =
            ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (listed < 0) ::_exit(1);
        removeContents(listed);
        ::_exit(0);
    }
    const int pidfd = pidfdOpen(child);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kRemovalLimitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) pidfdSignal(pidfd, SIGKILL);
        ::close(pidfd);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void remove(int workFd, const QByteArray& name) {
    const int folder = ::openat(workFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (folder >= 0 && ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode)) {
        const userfs::FolderUser user = userfs::folderUser(folder);
        if (user.uid != 0) removeAs(user, folder);
    }
    if (folder >= 0) ::close(folder);
    (void)::unlinkat(workFd, name.constData(), AT_REMOVEDIR);
}

// ---- the removing thread ----------------------------------------------------------------------

struct Job {
    int workFd;
    QByteArray name;
};

// Never destroyed: the thread waits on it for the life of the process, also while it exits.
struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool started = false;
};
Queue& queue() {
    static Queue* const q = new Queue;
    return *q;
}

[[noreturn]] void work() {
    Queue& q = queue();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(q.mutex);
            q.wake.wait(lock, [&q] { return !q.jobs.empty(); });
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        remove(job.workFd, job.name);
        ::close(job.workFd);
    }
}

} // namespace

void removeLater(int workFd, const QByteArray& name) {
    const int own = ::fcntl(workFd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return;
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.jobs.push_back({own, name});
    if (!q.started) {
        // It waits for work for the life of the process, which may end at any moment.
        std::thread(work).detach();
        q.started = true;
    }
    q.wake.notify_one();
}

} // namespace launcher
