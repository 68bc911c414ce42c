// Removing the folders a hand-over replaced: away from any request, in a process that has that
// folder's user's rights and nothing else of the service's.
#include "sweep.h"

#include "pidfd.h"
#include "userfs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <map>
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

// How long one removal process may run before it is ended; the folder then waits its turn again,
// behind the other old folders of the same user.
constexpr int kRemovalLimitMs = 10 * 60 * 1000;
// How long the folders of a user wait when no process could be started to remove one (the machine
// is out of processes for the moment), before the next try.
constexpr auto kNoProcessPause = std::chrono::seconds(1);
// The descriptor the removing process keeps of the folder it empties, its only one.
constexpr int kFolderFd = 3;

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
            // A folder that still holds entries is emptied (and goes on the next round); so is a
            // folder of root's that the sticky bit keeps (root takes it out once it is empty).
            if (unlinkEntry(top, entry) || ((errno == ENOTEMPTY || errno == EEXIST || errno == EPERM) &&
                                            emptyInto(top, entry, topSt.st_dev, lifted)))
                changed = true;
        });
    }
}

// Becomes the remover of the folder open at `folderFd` (O_PATH), in a child of this process that
// may not return: every signal at its default, no descriptor but the folder's, the user's rights
// for its file work. Its real and saved user ids stay root's, so that no user may signal it, look
// into it or trace it, and it dies with the thread that started it: however the service ends, no
// removal outlives it, holds its port or keeps its descriptors.
[[noreturn]] void becomeRemover(const userfs::FolderUser& user, int folderFd, pid_t parent) {
    // A session of its own: not even a SIGCONT reaches it from a session of the user's.
    ::setsid();
    if (folderFd != kFolderFd && ::dup2(folderFd, kFolderFd) != kFolderFd) ::_exit(1);
    if (::syscall(SYS_close_range, 0, kFolderFd - 1, 0) != 0 ||
        ::syscall(SYS_close_range, kFolderFd + 1, ~0U, 0) != 0) {
        for (int fd = 0; fd < 65536; ++fd)
            if (fd != kFolderFd) ::close(fd);
    }
    // The effective ids alone change: the file system ids follow them, and every capability leaves
    // the effective set.
    if (::setgroups(1, &user.gid) != 0 || ::setresgid(gid_t(-1), user.gid, gid_t(-1)) != 0 ||
        ::setresuid(uid_t(-1), user.uid, uid_t(-1)) != 0 || ::geteuid() != user.uid || ::getuid() != 0)
        ::_exit(1);
    // After the change of ids, which clears the parent-death signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    ::prctl(PR_SET_DUMPABLE, 0);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Every signal at its default, those the C library keeps for itself too: through the system
    // call, which takes them all.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } byDefault{SIG_DFL, 0, nullptr, 0};
    for (int s = 1; s <= 64; ++s)
        (void)::syscall(SYS_rt_sigaction, s, &byDefault, nullptr, sizeof byDefault.mask);
    const unsigned long none = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    // Opened for reading as the user: only what the user may read is listed. It takes the place of
    // the descriptor it was opened from.
    const int listed = ::openat(kFolderFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    if (listed < 0 || ::dup2(listed, kFolderFd) != kFolderFd) ::_exit(1);
    ::close(listed);
    removeContents(kFolderFd);
    ::_exit(0);
}

// How a removal went: done (whatever the user could not remove stays), or the folder is still there
// because its remover reached the limit or could not be started at all.
enum class Removal { Done, AtLimit, NotStarted };

// Removes what the user may of the folder open at `folderFd` in a remover's process, and waits for
// it (at most kRemovalLimitMs).
Removal removeAs(const userfs::FolderUser& user, int folderFd) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return Removal::NotStarted;
    if (child == 0) becomeRemover(user, folderFd, parent);
    bool ended = true;
    const int pidfd = pidfdOpen(child);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kRemovalLimitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) ended = !pidfdSignal(pidfd, SIGKILL);
        ::close(pidfd);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ended ? Removal::Done : Removal::AtLimit;
}

// ---- one queue per user -----------------------------------------------------------------------

struct Job {
    int workFd; // the work folder, this job's own descriptor
    QByteArray name;
    QList<QByteArray> rootsFolders;
    userfs::FolderUser user; // whom the folder was for
};

// The folders waiting for removal, by the user they were for. Each user's folders go one after
// another on a thread of that user's, which ends when they are done: one user's folders never wait
// behind another's, whatever that user left in them. Never destroyed: a thread may still use it
// while the process exits.
struct Queues {
    std::mutex mutex;
    std::map<uid_t, std::deque<Job>> waiting; // a user's entry exists while their thread runs
};
Queues& queues() {
    static Queues* const q = new Queues;
    return *q;
}

// Removes the folder `name` of the work folder: its entries as its user, then, once it is empty,
// the folder itself. Done when nothing more is to be done.
Removal remove(const Job& job) {
    const int folder = ::openat(job.workFd, job.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return Removal::Done;
    struct stat st {};
    Removal removal = Removal::Done;
    if (::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && job.user.uid != 0)
        removal = removeAs(job.user, folder);
    // Root's own folders in it, which the sticky bit kept from the user, once the user emptied them.
    for (const QByteArray& name : job.rootsFolders)
        (void)::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    ::close(folder);
    if (::unlinkat(job.workFd, job.name.constData(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)
        return Removal::Done;
    return removal;
}

void work(uid_t uid) {
    Queues& q = queues();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(q.mutex);
            std::deque<Job>& jobs = q.waiting[uid];
            if (jobs.empty()) {
                q.waiting.erase(uid);
                return;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        const Removal removal = remove(job);
        if (removal == Removal::Done) {
            ::close(job.workFd);
            continue;
        }
        if (removal == Removal::NotStarted) std::this_thread::sleep_for(kNoProcessPause);
        std::lock_guard lock(q.mutex);
        q.waiting[uid].push_back(std::move(job));
    }
}

} // namespace

void removeLater(int workFd, const QByteArray& name, const QList<QByteArray>& rootsFolders) {
    const int folder = ::openat(workFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    const userfs::FolderUser user = userfs::folderUser(folder);
    ::close(folder);
    const int own = ::fcntl(workFd, F_DUPFD_CLOEXEC, kFolderFd + 1);
    if (own < 0) return;
    Queues& q = queues();
    std::lock_guard lock(q.mutex);
    const bool running = q.waiting.count(user.uid) != 0;
    q.waiting[user.uid].push_back({own, name, rootsFolders, user});
    if (!running) std::thread(work, user.uid).detach();
}

} // namespace launcher
