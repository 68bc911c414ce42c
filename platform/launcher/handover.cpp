// Handing the folders that programs write to the user who runs them: a new folder at each change
// of user.
#include "launcher.h"

#include "journal.h"
#include "sweep.h"
#include "userfs.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QRecursiveMutex>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

// The folder beside the handed-over folders that the service keeps for its own work, and the file
// in it that remembers what it handed over.
constexpr char kWorkFolder[] = ".orvane-handover";
constexpr char kRecordsFile[] = "records";
constexpr qint64 kMaxRecordsBytes = 1 << 20;
// How much of root's own tree a folder of root's may hold to be moved to a new folder.
constexpr int kMaxTreeEntries = 10000;

struct Writable {
    QString path;
    FolderForm form;
    QStringList subFolders;
};

QRecursiveMutex g_mutex; // the folder list and every hand-over
QList<Writable> g_folders;

// What the service made of one folder it handed over: that very folder, the user it went to, and
// the names of root's entries it moved into it.
struct Given {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t uid = 0;
    QList<QByteArray> rootEntries;
};

// One work folder: what it remembers, read once per process.
struct Work {
    QHash<QByteArray, Given> given; // by the name of the folder in the parent folder
};
QHash<QString, Work> g_work; // by the path of the parent folder

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Only root can change what such a folder holds.
bool changedByRootAlone(const struct stat& folder) {
    return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Calls `each` with the name of every entry of the folder open at `folderFd` ("." and ".." left
// out) until it returns false; false when the folder cannot be listed.
template <class Each> bool forEachEntry(int folderFd, Each each) {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    while (const dirent* entry = ::readdir(list)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!each(entry->d_name)) break;
    }
    ::closedir(list);
    return true;
}

void refuse(const QString& path, const Session& account, const QString& why) {
    journal::line(QStringLiteral("Not handing %1 to %2: %3").arg(path, account.user, why));
}

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// ---- what the work folder remembers -----------------------------------------------------------

QByteArray encoded(const QByteArray& name) {
    return name.toPercentEncoding();
}

// One line per folder: its name, device, inode and user, then the names of root's entries.
Work readRecords(int workFd) {
    Work work;
    const Fd fd(::openat(workFd, kRecordsFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        st.st_size > kMaxRecordsBytes)
        return work;
    QByteArray text(qsizetype(st.st_size), '\0');
    if (::pread(fd.get(), text.data(), size_t(text.size()), 0) != ssize_t(text.size())) return work;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 4) continue;
        Given given;
        given.device = dev_t(words[1].toULongLong());
        given.inode = ino_t(words[2].toULongLong());
        given.uid = uid_t(words[3].toUInt());
        for (qsizetype i = 4; i < words.size(); ++i)
            given.rootEntries.append(QByteArray::fromPercentEncoding(words[i]));
        work.given.insert(QByteArray::fromPercentEncoding(words[0]), given);
    }
    return work;
}

void writeRecords(int workFd, const Work& work) {
    QByteArray text;
    for (auto it = work.given.cbegin(); it != work.given.cend(); ++it) {
        text += encoded(it.key()) + ' ' + QByteArray::number(quint64(it->device)) + ' ' +
                QByteArray::number(quint64(it->inode)) + ' ' + QByteArray::number(it->uid);
        for (const QByteArray& entry : it->rootEntries)
            text += ' ' + encoded(entry);
        text += '\n';
    }
    const QByteArray temporary = QByteArray(kRecordsFile) + ".new";
    (void)::unlinkat(workFd, temporary.constData(), 0);
    const Fd fd(
        ::openat(workFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return;
    if (::write(fd.get(), text.constData(), size_t(text.size())) != ssize_t(text.size()) ||
        ::fdatasync(fd.get()) != 0 || ::renameat(workFd, temporary.constData(), workFd, kRecordsFile) != 0)
        (void)::unlinkat(workFd, temporary.constData(), 0);
}

// The work folder in the parent folder, made when missing: root's alone, on the parent's file
// system. The first time in this process, the folders left in it (old folders whose removal did
// not end, new ones of a hand-over that broke off) are removed and what it remembers is read.
int openWork(int parentFd, const struct stat& parent, const QString& parentPath, Work** work) {
    if (::mkdirat(parentFd, kWorkFolder, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(parentFd, kWorkFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != 0 || st.st_dev != parent.st_dev) {
        if (fd >= 0) ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != 0700) (void)::fchmod(fd, 0700);
    const QString key = QDir::cleanPath(parentPath);
    if (!g_work.contains(key)) {
        g_work.insert(key, readRecords(fd));
        forEachEntry(fd, [fd](const char* name) {
            if (std::strcmp(name, kRecordsFile) != 0) removeLater(fd, QByteArray(name));
            return true;
        });
    }
    *work = &g_work[key];
    return fd;
}

// ---- root's entries ---------------------------------------------------------------------------

// A folder whose whole tree is root's and changed by root alone, within `budget` entries.
bool rootTree(int folderFd, int& budget) {
    bool ok = true;
    const bool listed = forEachEntry(folderFd, [&](const char* name) {
        const Fd fd(::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        ok = --budget >= 0 && fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && st.st_uid == 0 &&
             (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (ok && S_ISDIR(st.st_mode))
            ok = rootTree(fd.get(), budget);
        else if (ok)
            ok = S_ISREG(st.st_mode) && st.st_nlink == 1;
        return ok;
    });
    return listed && ok;
}

// A data file of root's: a plain file with one name that no one else may change and no one may
// run.
bool isRootsDataFile(const struct stat& st) {
    return st.st_uid == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH | S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID)) == 0;
}

// What of root's stays root's in a shared folder: a program file with one name, or a folder of
// root's own tree, neither of them writable by anyone else.
bool isRootsOwn(int fd, const struct stat& st) {
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (S_ISREG(st.st_mode)) return st.st_nlink == 1 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    int budget = kMaxTreeEntries;
    return S_ISDIR(st.st_mode) && rootTree(fd, budget);
}

// The names of root's entries in the folder: only for a folder the service has not made itself,
// once.
QList<QByteArray> rootEntriesOf(int folderFd) {
    QList<QByteArray> names;
    forEachEntry(folderFd, [&](const char* name) {
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == 0)
            names.append(QByteArray(name));
        return true;
    });
    return names;
}

enum class Moved { No, RootsOwn, Given };

// Moves root's entry `name` from the folder `from` to the folder `to` when it is root's own (it
// stays root's), or, with `account`, when it is a data file of root's (it becomes the account's).
Moved moveRootEntry(int from, int to, const QByteArray& name, const Session* account) {
    const Fd fd(::openat(from, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Moved::No;
    const bool own = isRootsOwn(fd.get(), st);
    if (!own && !(account && isRootsDataFile(st))) return Moved::No;
    if (::renameat2(from, name.constData(), to, name.constData(), RENAME_NOREPLACE) != 0) return Moved::No;
    // Where the folder was a user's, that user could have put something else at the name meanwhile:
    // only the entry that was looked at stays in the new folder.
    const Fd moved(::openat(to, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat movedSt {};
    if (moved.get() < 0 || ::fstat(moved.get(), &movedSt) != 0 || movedSt.st_dev != st.st_dev ||
        movedSt.st_ino != st.st_ino) {
        (void)::renameat2(to, name.constData(), from, name.constData(), RENAME_NOREPLACE);
        return Moved::No;
    }
    if (own) return Moved::RootsOwn;
    return ::fchownat(moved.get(), "", account->uid, account->gid, AT_EMPTY_PATH) == 0 ? Moved::Given
                                                                                       : Moved::No;
}

// ---- the new folder ---------------------------------------------------------------------------

// Lays out the new folder open at `fd` for the account.
int shape(int fd, const Writable& folder, const Session& account) {
    if (folder.form == FolderForm::Shared) {
        if (!userfs::shareFolder(fd, account.uid)) return errno;
    } else if (::fchown(fd, account.uid, account.gid) != 0 || ::fchmod(fd, 0700) != 0) {
        return errno;
    }
    for (const QString& sub : folder.subFolders) {
        const QByteArray name = QFile::encodeName(sub);
        if (::mkdirat(fd, name.constData(), 0700) != 0) return errno;
        const Fd made(::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0) return errno;
        if (::fchown(made.get(), account.uid, account.gid) != 0 || ::fchmod(made.get(), 0700) != 0)
            return errno;
    }
    return 0;
}

std::optional<Writable> writable(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    for (const Writable& w : g_folders)
        if (w.path == clean) return w;
    return std::nullopt;
}

bool throughWorkFolder(const QString& path) {
    for (const QString& part : path.split(u'/'))
        if (isWorkFolderName(part)) return true;
    return false;
}

int handOver(const Writable& folder, const Session& account, const QStringList& carry) {
    const QString& path = folder.path;
    const QByteArray name = QFile::encodeName(userfs::nameOf(path));
    const QString parentPath = userfs::folderOf(path);
    const userfs::Folder parent = userfs::Folder::open(parentPath);
    if (!parent.valid()) return errno == ENOENT ? 0 : errno;
    struct stat parentSt {};
    if (::fstat(parent.fd(), &parentSt) != 0) return errno;
    if (!changedByRootAlone(parentSt)) {
        refuse(path, account, QStringLiteral("its folder may be changed by another user than root"));
        return EPERM;
    }
    const Fd current(::openat(parent.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat currentSt {};
    if (current.get() < 0 && errno != ENOENT) return errno;
    if (current.get() >= 0) {
        if (::fstat(current.get(), &currentSt) != 0) return errno;
        if (S_ISLNK(currentSt.st_mode) || !S_ISDIR(currentSt.st_mode)) {
            refuse(path, account, QStringLiteral("a link or no folder stands in its place"));
            return ENOTDIR;
        }
        if (currentSt.st_dev != parentSt.st_dev) {
            refuse(path, account, QStringLiteral("another file system is mounted on it"));
            return EXDEV;
        }
    }
    Work* work = nullptr;
    const Fd workFd(openWork(parent.fd(), parentSt, parentPath, &work));
    if (workFd.get() < 0) {
        const int error = errno;
        refuse(path, account,
               QStringLiteral("the work folder beside it cannot be used: %1").arg(reason(error)));
        return error;
    }
    const auto known = work->given.constFind(name);
    if (current.get() >= 0 && known != work->given.cend() && known->device == currentSt.st_dev &&
        known->inode == currentSt.st_ino && known->uid == account.uid) {
        // The same user keeps the folder. A shared folder is root's: where root changed its mode
        // (a program started by hand as root), it gets its form back.
        if (folder.form == FolderForm::Shared &&
            ((currentSt.st_mode & 07777) != 01770 || userfs::folderUser(current.get()).uid != account.uid)) {
            const Fd opened(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (opened.get() < 0 || !userfs::shareFolder(opened.get(), account.uid)) {
                const int error = errno;
                refuse(path, account, reason(error));
                return error;
            }
        }
        return 0;
    }

    const QByteArray fresh = "new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    if (::mkdirat(workFd.get(), fresh.constData(), 0700) != 0) {
        const int error = errno;
        refuse(path, account, QStringLiteral("no new folder can be made: %1").arg(reason(error)));
        return error;
    }
    const Fd made(::openat(workFd.get(), fresh.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int error = made.get() < 0 ? errno : shape(made.get(), folder, account);
    QList<QByteArray> moved; // root's own, remembered for the next hand-over
    QList<QByteArray> given; // root's data files, now the user's
    if (error == 0 && folder.form == FolderForm::Shared && current.get() >= 0) {
        // Root's entries by what was remembered of them; a folder the service did not make
        // itself is looked through once.
        QList<QByteArray> names =
            known != work->given.cend() ? known->rootEntries : rootEntriesOf(current.get());
        for (const QString& c : carry)
            if (!names.contains(QFile::encodeName(c))) names.append(QFile::encodeName(c));
        // Root's data files follow a folder that was root's alone, as the user's data (settings
        // an administrator put there for the plug-in): the user's program must be able to change
        // them.
        const bool rootsAlone = known == work->given.cend() && (currentSt.st_mode & S_ISVTX) == 0 &&
                                changedByRootAlone(currentSt);
        for (const QByteArray& entry : names) {
            if (!userfs::isEntryName(QFile::decodeName(entry))) continue;
            switch (moveRootEntry(current.get(), made.get(), entry, rootsAlone ? &account : nullptr)) {
            case Moved::RootsOwn:
                moved.append(entry);
                break;
            case Moved::Given:
                given.append(entry);
                break;
            case Moved::No:
                break;
            }
        }
    }
    if (error == 0) {
        const unsigned flags = current.get() >= 0 ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(workFd.get(), fresh.constData(), parent.fd(), name.constData(), flags) != 0)
            error = errno;
    }
    if (error != 0) {
        // Nothing changes: root's entries go back, and the new folder is removed.
        for (const QByteArray& entry : given)
            (void)::fchownat(made.get(), entry.constData(), 0, 0, AT_SYMLINK_NOFOLLOW);
        for (const QByteArray& entry : moved + given)
            (void)::renameat2(made.get(), entry.constData(), current.get(), entry.constData(),
                              RENAME_NOREPLACE);
        for (const QString& sub : folder.subFolders)
            (void)::unlinkat(made.get(), QFile::encodeName(sub).constData(), AT_REMOVEDIR);
        (void)::unlinkat(workFd.get(), fresh.constData(), AT_REMOVEDIR);
        if (error == EBUSY)
            refuse(path, account, QStringLiteral("another file system is mounted on it"));
        else if (error == EOPNOTSUPP)
            refuse(path, account, QStringLiteral("its file system keeps no access control lists"));
        else
            refuse(path, account, reason(error));
        return error == EBUSY ? EXDEV : error;
    }
    struct stat madeSt {};
    (void)::fstat(made.get(), &madeSt);
    work->given.insert(name, Given{madeSt.st_dev, madeSt.st_ino, account.uid, moved});
    writeRecords(workFd.get(), *work);
    // The old folder now has the new one's name in the work folder.
    if (current.get() >= 0) removeLater(workFd.get(), fresh);
    return 0;
}

} // namespace

void addWritableFolder(const QString& path, FolderForm form, const QStringList& subFolders) {
    const QString clean = QDir::cleanPath(path);
    if (throughWorkFolder(clean)) return;
    QMutexLocker lock(&g_mutex);
    for (const Writable& w : g_folders)
        if (w.path == clean) return;
    g_folders.append({clean, form, subFolders});
}

QStringList writableFolders() {
    QMutexLocker lock(&g_mutex);
    QStringList paths;
    for (const Writable& w : g_folders)
        paths.append(w.path);
    return paths;
}

bool isWorkFolderName(const QString& name) {
    return name == QLatin1String(kWorkFolder);
}

int handOverFolder(const QString& path, const Session& account, const QStringList& carry) {
    QMutexLocker lock(&g_mutex);
    const std::optional<Writable> folder = writable(path);
    if (!folder) return 0;
    return handOver(*folder, account, carry);
}

void handOverFolders(const Session& account) {
    QMutexLocker lock(&g_mutex);
    for (const Writable& w : g_folders)
        (void)handOver(w, account, {});
}

int checkFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const userfs::Folder parent = userfs::Folder::open(userfs::folderOf(clean));
    if (!parent.valid()) return 0;
    const Fd folder(::openat(parent.fd(), QFile::encodeName(userfs::nameOf(clean)).constData(),
                             O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    struct stat parentSt {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || ::fstat(parent.fd(), &parentSt) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
        journal::line(QStringLiteral("Not using %1: a link stands in its place").arg(clean));
        return ELOOP;
    }
    if (st.st_dev != parentSt.st_dev) {
        journal::line(QStringLiteral("Not using %1: another file system is mounted on it").arg(clean));
        return EXDEV;
    }
    return 0;
}

} // namespace launcher
