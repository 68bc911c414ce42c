// Handing the folders that programs write to the user who runs them.
#include "launcher.h"

#include "journal.h"
#include "userfs.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace launcher {
namespace {

QMutex g_foldersMutex;
QStringList g_folders;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The file-system user of the calling thread, for as long as the object lives: file work then
// counts as that user's (ownership included), with none of root's file privileges.
class FileSystemUser {
public:
    explicit FileSystemUser(uid_t uid) : m_previous(uid_t(::setfsuid(uid))) {}
    ~FileSystemUser() { ::setfsuid(m_previous); }
    FileSystemUser(const FileSystemUser&) = delete;
    FileSystemUser& operator=(const FileSystemUser&) = delete;

private:
    uid_t m_previous;
};

// Only root can change what such a folder holds: whatever lies in it, root or this process put
// there.
bool changedByRootAlone(const struct stat& folder) {
    return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isDataFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID)) == 0;
}

void refuse(const QString& path, const Session& account, const QString& why) {
    journal::line(QStringLiteral("Not handing %1 to %2: %3").arg(path, account.user, why));
}

// The folder private to the user who now owns it: mode 0700 and no ACL that lets another account
// in, now or in what is made in it later. Done as that user, whose folder it is.
void makePrivate(int folderFd, uid_t owner) {
    const FileSystemUser as(owner);
    for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"})
        (void)::fremovexattr(folderFd, acl);
    (void)::fchmod(folderFd, 0700);
}

// What others left in the folder goes; root's data files follow the folder when it was root's.
void clearLeftovers(int folderFd, uid_t previous, const Session& account) {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(list)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const Fd fd(::openat(folderFd, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || st.st_uid == account.uid) continue;
        if (st.st_uid != 0)
            (void)::unlinkat(folderFd, entry->d_name, 0);
        else if (previous == 0 && isDataFile(st))
            (void)::fchownat(fd.get(), "", account.uid, account.gid, AT_EMPTY_PATH);
    }
    ::closedir(list);
}

// Takes the folder back and gives it to the account (see addWritableFolder). `before` holds the
// owners that folders handed over earlier in this round had before it. Returns the folder's
// owner before the hand-over; none when the folder was not handed over.
std::optional<uid_t> handOver(const QString& path, const Session& account,
                              const QHash<QString, uid_t>& before) {
    const QString parentPath = userfs::folderOf(path);
    const QString name = userfs::nameOf(path);
    if (!userfs::isEntryName(name)) return std::nullopt;
    const userfs::Folder parent = userfs::Folder::open(parentPath);
    if (!parent.valid()) return std::nullopt;
    const Fd folder(::openat(parent.fd(), QFile::encodeName(name).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno != ENOENT) refuse(path, account, QStringLiteral("a link or no folder stands in its place"));
        return std::nullopt;
    }
    struct stat st {};
    struct stat parentSt {};
    if (::fstat(folder.get(), &st) != 0 || ::fstat(parent.fd(), &parentSt) != 0) return std::nullopt;
    if (st.st_dev != parentSt.st_dev) {
        refuse(path, account, QStringLiteral("it lies on another file system than its folder"));
        return std::nullopt;
    }
    // Into a folder a user could change, that user may have moved a folder of another account's
    // (or of root's) that it could write: only the folder that user was given counts.
    const uid_t lastGivenTo = before.value(QDir::cleanPath(parentPath), parentSt.st_uid);
    if (!changedByRootAlone(parentSt) && st.st_uid != account.uid && st.st_uid != lastGivenTo) {
        refuse(
            path, account,
            QStringLiteral("it belongs to user %1, not to the user its folder was given to").arg(st.st_uid));
        return std::nullopt;
    }
    if ((st.st_uid != account.uid || st.st_gid != account.gid) &&
        ::fchown(folder.get(), account.uid, account.gid) != 0)
        return std::nullopt;
    makePrivate(folder.get(), account.uid);
    clearLeftovers(folder.get(), st.st_uid, account);
    return st.st_uid;
}

} // namespace

void addWritableFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QMutexLocker lock(&g_foldersMutex);
    if (!g_folders.contains(clean)) g_folders.append(clean);
}

QStringList writableFolders() {
    QMutexLocker lock(&g_foldersMutex);
    return g_folders;
}

void handOverFolders(const Session& account) {
    QHash<QString, uid_t> before;
    for (const QString& f : writableFolders()) {
        if (const std::optional<uid_t> owner = handOver(f, account, before)) before.insert(f, *owner);
    }
}

} // namespace launcher
