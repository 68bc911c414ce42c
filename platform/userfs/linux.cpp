#include "userfs.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace userfs {
namespace {

constexpr int kMaxLinks = 40; // as the kernel's own walk allows

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

bool isRoot() {
    return ::geteuid() == 0;
}

// Only root, or this process's own user, can change what the folder holds: a link found in it
// was put there by one of them and may be followed.
bool changedOnlyByUs(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0) return false;
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whose files in a folder count as its content: its user's and this process's own, and root's
// only in a folder of root's alone. Into a folder of a user's, that user could have moved a file of
// root's from anywhere they may write.
bool allowedOwner(uid_t owner, uid_t folderUser) {
    return owner == folderUser || (owner == ::geteuid() && owner != 0);
}

// The kernel's form of an access ACL (the extended attribute system.posix_acl_access): a version
// word, then entries of a tag, the rights and an id, sorted by tag and id, in little-endian order.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
enum AclTag : uint16_t {
    UserObj = 0x01,
    User = 0x02,
    GroupObj = 0x04,
    Group = 0x08,
    Mask = 0x10,
    Other = 0x20
};
constexpr uint16_t kAllRights = 7;
constexpr uint16_t kWrite = 2;
constexpr uint32_t kNoId = 0xffffffffu;

struct AclEntry {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
};

void putLittle(QByteArray& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

uint64_t little(const char* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(at[i]);
    return value;
}

QByteArray encodeAcl(const std::vector<AclEntry>& entries) {
    QByteArray out;
    putLittle(out, kAclVersion, 4);
    for (const AclEntry& e : entries) {
        putLittle(out, e.tag, 2);
        putLittle(out, e.rights, 2);
        putLittle(out, e.id, 4);
    }
    return out;
}

// The primary group of the account `uid`; `fallback` when there is no such account.
gid_t primaryGroupOf(uid_t uid, gid_t fallback) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return fallback;
    return found->pw_gid;
}

std::deque<QByteArray> partsOf(const QByteArray& path) {
    std::deque<QByteArray> parts;
    for (const QByteArray& p : path.split('/'))
        if (!p.isEmpty() && p != ".") parts.push_back(p);
    return parts;
}

// What was created inside a folder of another user becomes that user's: root keeps nothing there.
bool giveToFolderUser(int fd, int folderFd) {
    if (!isRoot()) return true;
    const FolderUser user = folderUser(folderFd);
    if (user.uid == 0) return true;
    return ::fchown(fd, user.uid, user.gid) == 0;
}

// Makes the folder `name` in `parentFd` with exactly this mode, its owner the parent's.
bool makeFolder(int parentFd, const QByteArray& name, mode_t mode) {
    if (::mkdirat(parentFd, name.constData(), 0700) != 0) return errno == EEXIST;
    Fd made(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.get() < 0) return false;
    return ::fchmod(made.get(), mode) == 0 && giveToFolderUser(made.get(), parentFd);
}

// The walk of every routine here: one entry at a time from "/" or the working folder, links
// followed only where changedOnlyByUs allows. With `create`, missing folders are made on the way.
// Gives an O_PATH descriptor of the last entry (never a link), or -1 with errno set.
int walk(const QString& path, bool create) {
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.contains('\0')) {
        errno = ENOENT;
        return -1;
    }
    Fd current(::open(encoded.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return -1;
    std::deque<QByteArray> parts = partsOf(encoded);
    int links = 0;
    while (!parts.empty()) {
        const QByteArray part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        Fd next(::openat(current.get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && create) {
            if (!makeFolder(current.get(), part, last ? 0700 : 0711)) return -1;
            next.reset(::openat(current.get(), part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0) return -1;
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks || !changedOnlyByUs(current.get())) {
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
            if (n <= 0 || n >= ssize_t(sizeof target)) {
                errno = ELOOP;
                return -1;
            }
            const QByteArray text(target, n);
            std::deque<QByteArray> more = partsOf(text);
            parts.insert(parts.begin(), more.begin(), more.end());
            if (text.startsWith('/')) {
                current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (current.get() < 0) return -1;
            }
            continue;
        }
        if (!last && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        current.reset(next.release());
    }
    return current.release();
}

QByteArray entry(const QString& name) {
    return QFile::encodeName(name);
}

// A name for the fresh file beside `name`, within the length a name may have.
QByteArray temporaryName(const QByteArray& name) {
    const quint64 r = QRandomGenerator::global()->generate64();
    return '.' + name.left(NAME_MAX - 24) + '.' + QByteArray::number(r, 36);
}

// The entries of the access ACL of the file open at `fd` (any descriptor); none without one.
std::vector<AclEntry> accessAclOf(int fd) {
    // Through the descriptor's name in /proc: an O_PATH descriptor has no attributes of its own.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    char acl[512];
    const ssize_t size = ::getxattr(self.constData(), kAccessAcl, acl, sizeof acl);
    std::vector<AclEntry> entries;
    if (size < 4 || little(acl, 4) != kAclVersion) return entries;
    for (ssize_t at = 4; at + 8 <= size; at += 8)
        entries.push_back({uint16_t(little(acl + at, 2)), uint16_t(little(acl + at + 2, 2)),
                           uint32_t(little(acl + at + 4, 4))});
    return entries;
}

} // namespace

FolderUser folderUser(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    if (st.st_uid != 0) return {st.st_uid, st.st_gid};
    if (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0) return {0, st.st_gid};
    for (const AclEntry& e : accessAclOf(fd))
        if (e.tag == User && (e.rights & kWrite) != 0 && e.id != 0)
            return {uid_t(e.id), primaryGroupOf(e.id, st.st_gid)};
    return {0, st.st_gid};
}

bool sharedWithAlone(int fd, uid_t user) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != 0 || !S_ISDIR(st.st_mode)) return false;
    bool named = false;
    for (const AclEntry& e : accessAclOf(fd)) {
        if (e.tag == User && e.id != user) return false;
        if (e.tag == Group || ((e.tag == GroupObj || e.tag == Other) && e.rights != 0)) return false;
        named = named || e.tag == User;
    }
    return named;
}

bool shareFolder(int fd, uid_t user) {
    if (::fchmod(fd, S_ISVTX | 0700) != 0) return false;
    const QByteArray acl = encodeAcl({{UserObj, kAllRights, kNoId},
                                      {User, kAllRights, uint32_t(user)},
                                      {GroupObj, 0, kNoId},
                                      {Mask, kAllRights, kNoId},
                                      {Other, 0, kNoId}});
    return ::fsetxattr(fd, kAccessAcl, acl.constData(), size_t(acl.size()), 0) == 0;
}

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

Folder::Folder(Folder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_user(other.m_user), m_group(other.m_group) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_user = other.m_user;
        m_group = other.m_group;
    }
    return *this;
}

Folder Folder::open(const QString& path) {
    Folder folder;
    Fd fd(walk(path, false));
    if (fd.get() < 0) return folder;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return folder;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return folder;
    }
    const FolderUser user = folderUser(fd.get());
    folder.m_fd = fd.release();
    folder.m_user = user.uid;
    folder.m_group = user.gid;
    return folder;
}

int openPath(const QString& path) {
    return walk(path, false);
}

QString folderOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(u'/');
    if (cut < 0) return QStringLiteral(".");
    if (cut == 0) return QStringLiteral("/");
    return path.left(cut);
}

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isEntryName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

Read readFile(const Folder& folder, const QString& name, qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    if (!folder.valid() || !isEntryName(name)) return Read::Refused;
    // O_NONBLOCK: a FIFO in the file's place must not hold the caller.
    Fd fd(::openat(folder.fd(), entry(name).constData(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return Read::Missing;
        if (errno == ENXIO) return Read::NoFile; // a socket
        return errno == ELOOP ? Read::Refused : Read::Failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Read::Failed;
    if (!S_ISREG(st.st_mode)) return Read::NoFile;
    // No name left: the file was replaced since it was opened, and is read as a reader just before
    // the replacement would have read it.
    if (st.st_nlink > 1 || !allowedOwner(st.st_uid, folder.user()) || st.st_size > maxBytes)
        return Read::Refused;
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return Read::Failed;
        }
        if (n == 0) break;
        done += n;
    }
    bytes.truncate(done);
    return Read::Ok;
}

Read readFile(const QString& path, qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    const Folder folder = Folder::open(folderOf(path));
    if (!folder.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return Read::Missing;
        return errno == ELOOP ? Read::Refused : Read::Failed;
    }
    return readFile(folder, nameOf(path), maxBytes, bytes);
}

bool replaceFile(const Folder& folder, const QString& name, const QByteArray& bytes) {
    if (!folder.valid() || !isEntryName(name)) return false;
    const QByteArray target = entry(name);
    QByteArray temporary;
    Fd fd;
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        temporary = temporaryName(target);
        fd.reset(::openat(folder.fd(), temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno != EEXIST) return false;
    }
    if (fd.get() < 0) return false;
    bool ok = giveToFolderUser(fd.get(), folder.fd());
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += n;
    }
    ok = ok && ::fdatasync(fd.get()) == 0;
    fd.reset();
    ok = ok && ::renameat(folder.fd(), temporary.constData(), folder.fd(), target.constData()) == 0;
    if (!ok) ::unlinkat(folder.fd(), temporary.constData(), 0);
    return ok;
}

bool replaceFile(const QString& path, const QByteArray& bytes) {
    return replaceFile(Folder::open(folderOf(path)), nameOf(path), bytes);
}

bool makeFolders(const QString& path) {
    Fd fd(walk(path, true));
    if (fd.get() < 0) return false;
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

Lock::Lock(const Folder& folder, const QString& name, int waitMs) {
    if (!folder.valid() || !isEntryName(name)) return;
    const QByteArray file = entry(name);
    // A lock file made here is given to the folder's owner, so the programs of that user can
    // take it too; one that was there already is only checked (its owner, one name, a file).
    Fd fd(::openat(folder.fd(), file.constData(),
                   O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() >= 0) {
        if (!giveToFolderUser(fd.get(), folder.fd())) return;
    } else if (errno == EEXIST) {
        fd.reset(::openat(folder.fd(), file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !allowedOwner(st.st_uid, folder.user())) return;
    } else {
        return;
    }
    // Most often no one holds it. (A watch, below, is only made for a wait: its end costs the
    // kernel a grace period, tens of milliseconds on every write of a file otherwise.)
    int taken;
    while ((taken = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken == 0) {
        m_fd = fd.release();
        return;
    }
    if (errno != EWOULDBLOCK) return;
    // Another holder lets go by closing its lock file: the watch sees each close, so the wait for
    // one holder starts afresh when the next one takes over, and the look that follows a close
    // comes at once (a writer that takes the lock again right away would otherwise win every
    // turn against a look every few milliseconds). Without the watch, holders are not told apart.
    using clock = std::chrono::steady_clock;
    Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
    if (watch.get() >= 0 && ::inotify_add_watch(watch.get(), self.constData(), IN_CLOSE) < 0) watch.reset();
    const auto start = clock::now();
    const auto last = start + std::chrono::milliseconds(waitMs) * kLockTurns;
    auto holderDeadline = start + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd.release();
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(holderDeadline, last) - clock::now())
                .count();
        if (left <= 0) return;
        // With the watch, the wait lasts until a close (the lock goes with the last close of the
        // holder's file) or the deadline; without it, the lock is looked at every few milliseconds.
        pollfd closed{watch.get(), POLLIN, 0};
        if (::poll(&closed, 1, watch.get() >= 0 ? int(left) : 2) > 0) {
            alignas(inotify_event) char events[4096];
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
            holderDeadline = clock::now() + std::chrono::milliseconds(waitMs);
        }
    }
}

Lock::~Lock() {
    if (m_fd >= 0) ::close(m_fd); // also lets go of the lock
}

} // namespace userfs
