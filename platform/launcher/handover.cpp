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
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace launcher {
namespace {

// The folder beside the handed-over folders that the service keeps for its own work, the file in
// it that remembers what it handed over, and the folder in it that keeps root's originals of the
// settings files of plug-in folders (a folder for each, by its name).
constexpr char kWorkFolder[] = ".orvane-handover";
constexpr char kRecordsFile[] = "records";
constexpr char kOriginalsFolder[] = "originals";
constexpr qint64 kMaxRecordsBytes = 1 << 20;
// How much of root's own tree a folder of root's may hold to be moved to a new folder.
constexpr int kMaxTreeEntries = 10000;

struct Writable {
    QString path;
    FolderKind kind;
    QStringList subFolders;
};

QRecursiveMutex g_mutex; // the folder list and every hand-over
QList<Writable> g_folders;

// Why a program file of root's stayed behind in the old folder at a hand-over, instead of passing
// to the new one.
enum class LeftBecause { SecondName, Writable };

// What the service made of one folder it handed over: that very folder, the user it went to, the
// names of root's entries it moved into it, and the program files of root's that stayed behind in
// an old folder (until a program file comes to that name again).
struct Given {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t uid = 0;
    QList<QByteArray> rootEntries;
    QHash<QByteArray, LeftBecause> left;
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

QString reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Says in the journal why the folder is not handed over, and gives `error` back.
int refuse(const QString& path, const Session& account, const QString& why, int error) {
    journal::line(QStringLiteral("Not handing %1 to %2: %3").arg(path, account.user, why));
    return error;
}

// Opens the entry `name` of the folder open at `folderFd` (O_PATH) without following a link and
// without entering a file system mounted on it: -1 with EXDEV for such a mount point, found without
// asking the mounted file system anything (a user's FUSE mount may refuse root even a look at it).
int openEntry(int folderFd, const char* name) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, folderFd, name, &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
    // A kernel before 5.6: the caller compares the devices.
    return ::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// ---- what the work folder remembers -----------------------------------------------------------

QByteArray encoded(const QByteArray& name) {
    return name.toPercentEncoding();
}

// The word of a record that names a program file left behind: "!", why, "=", the encoded name. An
// encoded name never holds "!" or "=".
constexpr char kLeftMark = '!';
QByteArray leftWord(const QByteArray& name, LeftBecause because) {
    return kLeftMark + QByteArray(because == LeftBecause::SecondName ? "second-name" : "writable") + '=' +
           encoded(name);
}

QList<QByteArray> encodedNames(const QStringList& names) {
    QList<QByteArray> out;
    for (const QString& n : names)
        out.append(QFile::encodeName(n));
    return out;
}

// One line per folder: its name, device, inode and user, then the names of root's entries and the
// program files left behind (leftWord).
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
        for (qsizetype i = 4; i < words.size(); ++i) {
            const QByteArray& word = words[i];
            if (!word.startsWith(kLeftMark)) {
                given.rootEntries.append(QByteArray::fromPercentEncoding(word));
                continue;
            }
            const qsizetype eq = word.indexOf('=');
            if (eq < 0) continue;
            const QByteArray because = word.mid(1, eq - 1);
            given.left.insert(QByteArray::fromPercentEncoding(word.mid(eq + 1)),
                              because == "second-name" ? LeftBecause::SecondName : LeftBecause::Writable);
        }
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
        for (auto left = it->left.cbegin(); left != it->left.cend(); ++left)
            text += ' ' + leftWord(left.key(), left.value());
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
        QStringList subFolders;
        for (const Writable& w : g_folders)
            subFolders += w.subFolders;
        forEachEntry(fd, [&](const char* name) {
            if (std::strcmp(name, kRecordsFile) != 0 && std::strcmp(name, kOriginalsFolder) != 0)
                removeLater(fd, QByteArray(name), encodedNames(subFolders));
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

// Why the entry `name` of the folder `from`, which was not moved, is a program file of root's that
// stays behind; nothing when it is none (missing, another user's, no program file).
std::optional<LeftBecause> whyLeft(int from, const QByteArray& name) {
    struct stat st {};
    if (::fstatat(from, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return std::nullopt;
    if (st.st_nlink != 1) return LeftBecause::SecondName;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return LeftBecause::Writable;
    return std::nullopt;
}

QString reasonLeft(LeftBecause because) {
    return because == LeftBecause::SecondName
               ? QStringLiteral("the program file has more than one name")
               : QStringLiteral("the program file must be root's and writable by no one else");
}

// Moves root's entry `name` from the folder `from` to the folder `to` when it is root's own: it
// stays root's there. True when it was moved.
bool moveRootsOwn(int from, int to, const QByteArray& name) {
    const Fd fd(::openat(from, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !isRootsOwn(fd.get(), st)) return false;
    if (::renameat2(from, name.constData(), to, name.constData(), RENAME_NOREPLACE) != 0) return false;
    // Where the folder was a user's, that user could have put something else at the name meanwhile:
    // only the entry that was looked at stays in the new folder.
    const Fd moved(::openat(to, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat movedSt {};
    if (moved.get() < 0 || ::fstat(moved.get(), &movedSt) != 0 || movedSt.st_dev != st.st_dev ||
        movedSt.st_ino != st.st_ino) {
        (void)::renameat2(to, name.constData(), from, name.constData(), RENAME_NOREPLACE);
        return false;
    }
    return true;
}

// ---- root's settings files ----------------------------------------------------------------------

// The folder of the originals of the settings files of the folder `name`, open for reading; made
// when `make` is set. -1 when there is none.
int openOriginals(int workFd, const QByteArray& name, bool make) {
    if (make && ::mkdirat(workFd, kOriginalsFolder, 0700) != 0 && errno != EEXIST) return -1;
    const Fd all(::openat(workFd, kOriginalsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (all.get() < 0) return -1;
    const QByteArray own = encoded(name);
    if (make && ::mkdirat(all.get(), own.constData(), 0700) != 0 && errno != EEXIST) return -1;
    return ::openat(all.get(), own.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes a copy of root's settings file `name` of the folder `fromFd` into the folder `toFd` as the
// account's own file (0600). 0 when it was copied or is no settings file of root's; otherwise the
// errno of the failed step.
int copySetting(int fromFd, int toFd, const QByteArray& name, const Session& account) {
    const Fd in(::openat(fromFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return errno;
    if (!isRootsDataFile(st)) return 0;
    const Fd out(
        ::openat(toFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
    return ::fchown(out.get(), account.uid, account.gid) == 0 ? 0 : errno;
}

// ---- the new folder ---------------------------------------------------------------------------

// Lays out the new folder open at `fd` for the account: it and each folder named for it are root's,
// shared with the user alone.
int shape(int fd, const Writable& folder, const Session& account) {
    if (!userfs::shareFolder(fd, account.uid)) return errno;
    for (const QString& sub : folder.subFolders) {
        const QByteArray name = QFile::encodeName(sub);
        if (::mkdirat(fd, name.constData(), 0700) != 0) return errno;
        const Fd made(::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0 || !userfs::shareFolder(made.get(), account.uid)) return errno;
    }
    return 0;
}

std::optional<Writable> writable(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    for (const Writable& w : g_folders)
        if (w.path == clean) return w;
    return std::nullopt;
}

// The path of the work folder beside the folders of the parent folder `parent`.
QByteArray workPath(const QString& parent) {
    return QFile::encodeName(QDir::cleanPath(parent)) + '/' + kWorkFolder;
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
    if (!parent.valid()) {
        const int error = errno;
        if (error == ENOENT) return 0;
        return refuse(path, account, QStringLiteral("its folder cannot be opened: %1").arg(reason(error)),
                      error);
    }
    struct stat parentSt {};
    if (::fstat(parent.fd(), &parentSt) != 0) {
        const int error = errno;
        return refuse(path, account, QStringLiteral("its folder cannot be looked at: %1").arg(reason(error)),
                      error);
    }
    if (!changedByRootAlone(parentSt))
        return refuse(path, account, QStringLiteral("its folder may be changed by another user than root"),
                      EPERM);
    const QString mounted = QStringLiteral("another file system is mounted on it");
    const Fd current(openEntry(parent.fd(), name.constData()));
    if (current.get() < 0 && errno != ENOENT) {
        const int error = errno;
        if (error == EXDEV) return refuse(path, account, mounted, EXDEV);
        return refuse(path, account, QStringLiteral("it cannot be opened: %1").arg(reason(error)), error);
    }
    struct stat currentSt {};
    if (current.get() >= 0) {
        if (::fstat(current.get(), &currentSt) != 0) {
            const int error = errno;
            return refuse(path, account, QStringLiteral("it cannot be looked at: %1").arg(reason(error)),
                          error);
        }
        if (S_ISLNK(currentSt.st_mode) || !S_ISDIR(currentSt.st_mode))
            return refuse(path, account, QStringLiteral("a link or no folder stands in its place"), ENOTDIR);
        if (currentSt.st_dev != parentSt.st_dev) return refuse(path, account, mounted, EXDEV);
    }
    Work* work = nullptr;
    const Fd workFd(openWork(parent.fd(), parentSt, parentPath, &work));
    if (workFd.get() < 0) {
        const int error = errno;
        return refuse(path, account,
                      QStringLiteral("the work folder beside it cannot be used: %1").arg(reason(error)),
                      error);
    }
    const auto known = work->given.constFind(name);
    // The same user keeps the folder while it still lets in root and that user alone. Where root
    // changed its mode meanwhile (a program started by hand as root), it gets its form back.
    if (current.get() >= 0 && known != work->given.cend() && known->device == currentSt.st_dev &&
        known->inode == currentSt.st_ino && known->uid == account.uid &&
        userfs::sharedWithAlone(current.get(), account.uid)) {
        if ((currentSt.st_mode & 07777) != 01770) {
            const Fd opened(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (opened.get() < 0 || !userfs::shareFolder(opened.get(), account.uid)) {
                const int error = errno;
                return refuse(path, account, reason(error), error);
            }
        }
        return 0;
    }

    const QByteArray fresh = "new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    if (::mkdirat(workFd.get(), fresh.constData(), 0700) != 0) {
        const int error = errno;
        return refuse(path, account, QStringLiteral("no new folder can be made: %1").arg(reason(error)),
                      error);
    }
    const Fd made(::openat(workFd.get(), fresh.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int error = made.get() < 0 ? errno : shape(made.get(), folder, account);
    QList<QByteArray> moved;             // root's own, remembered for the next hand-over
    QHash<QByteArray, LeftBecause> left; // root's program files that stay with the old folder
    QList<QByteArray> settings; // root's settings files of a folder of root's alone: the originals now
    QList<QByteArray> copied;   // the user's copies of the settings files
    if (error == 0 && folder.kind == FolderKind::Plugin) {
        if (current.get() >= 0) {
            // Root's entries by what was remembered of them; a folder the service did not make
            // itself is looked through once.
            QList<QByteArray> names =
                known != work->given.cend() ? known->rootEntries : rootEntriesOf(current.get());
            for (const QString& c : carry)
                if (!names.contains(QFile::encodeName(c))) names.append(QFile::encodeName(c));
            for (const QByteArray& entry : names) {
                if (!userfs::isEntryName(QFile::decodeName(entry))) continue;
                if (moveRootsOwn(current.get(), made.get(), entry))
                    moved.append(entry);
                else if (const auto because = whyLeft(current.get(), entry))
                    left.insert(entry, *because);
            }
            // The settings files an administrator put into a folder of root's alone become the
            // originals that every user gets a copy of; no user could have put one there.
            if (known == work->given.cend() && (currentSt.st_mode & S_ISVTX) == 0 &&
                changedByRootAlone(currentSt))
                forEachEntry(current.get(), [&](const char* entry) {
                    struct stat st {};
                    if (::fstatat(current.get(), entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && isRootsDataFile(st))
                        settings.append(QByteArray(entry));
                    return true;
                });
        }
        for (const QByteArray& entry : settings) {
            if (error == 0) error = copySetting(current.get(), made.get(), entry, account);
            if (error == 0) copied.append(entry);
        }
        const Fd originals(openOriginals(workFd.get(), name, false));
        if (error == 0 && originals.get() >= 0)
            forEachEntry(originals.get(), [&](const char* entry) {
                const QByteArray e(entry);
                if (settings.contains(e)) return true;
                error = copySetting(originals.get(), made.get(), e, account);
                if (error == 0) copied.append(e);
                return error == 0;
            });
    }
    if (error == 0) {
        const unsigned flags = current.get() >= 0 ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(workFd.get(), fresh.constData(), parent.fd(), name.constData(), flags) != 0)
            error = errno;
    }
    if (error != 0) {
        // Nothing changes: root's entries go back, and the new folder is removed.
        for (const QByteArray& entry : moved)
            (void)::renameat2(made.get(), entry.constData(), current.get(), entry.constData(),
                              RENAME_NOREPLACE);
        for (const QByteArray& entry : copied)
            (void)::unlinkat(made.get(), entry.constData(), 0);
        for (const QString& sub : folder.subFolders)
            (void)::unlinkat(made.get(), QFile::encodeName(sub).constData(), AT_REMOVEDIR);
        (void)::unlinkat(workFd.get(), fresh.constData(), AT_REMOVEDIR);
        if (error == EBUSY) return refuse(path, account, mounted, EXDEV);
        if (error == EOPNOTSUPP)
            return refuse(path, account, QStringLiteral("its file system keeps no access control lists"),
                          error);
        return refuse(path, account, reason(error), error);
    }
    // The old folder, now under the new one's name in the work folder, hands its settings files to
    // the originals.
    if (!settings.isEmpty()) {
        const Fd originals(openOriginals(workFd.get(), name, true));
        for (const QByteArray& entry : settings)
            if (originals.get() < 0 ||
                ::renameat(current.get(), entry.constData(), originals.get(), entry.constData()) != 0)
                journal::line(QStringLiteral("Not keeping %1 of %2 as an original: %3")
                                  .arg(QFile::decodeName(entry), path, reason(errno)));
    }
    // A program file that stayed behind is named, with where it stays; one left at an earlier
    // change of user stays on record until a program file comes to its name again.
    const QString oldFolder = QFile::decodeName(workPath(parentPath) + '/' + fresh);
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        journal::line(QStringLiteral("Not passing %1 on to %2's new folder: %3; it stays in %4")
                          .arg(path + u'/' + QFile::decodeName(it.key()), account.user,
                               reasonLeft(it.value()), oldFolder));
    if (known != work->given.cend())
        for (auto it = known->left.cbegin(); it != known->left.cend(); ++it)
            if (!moved.contains(it.key()) && !left.contains(it.key())) left.insert(it.key(), it.value());
    struct stat madeSt {};
    (void)::fstat(made.get(), &madeSt);
    work->given.insert(name, Given{madeSt.st_dev, madeSt.st_ino, account.uid, moved, left});
    writeRecords(workFd.get(), *work);
    if (current.get() >= 0) removeLater(workFd.get(), fresh, encodedNames(folder.subFolders));
    return 0;
}

} // namespace

void addWritableFolder(const QString& path, FolderKind kind, const QStringList& subFolders) {
    const QString clean = QDir::cleanPath(path);
    if (throughWorkFolder(clean)) return;
    QMutexLocker lock(&g_mutex);
    for (const Writable& w : g_folders)
        if (w.path == clean) return;
    g_folders.append({clean, kind, subFolders});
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

QString whyProgramLeftBehind(const QString& program) {
    const QString clean = QDir::cleanPath(program);
    const QString folder = userfs::folderOf(clean);
    QMutexLocker lock(&g_mutex);
    const auto work = g_work.constFind(QDir::cleanPath(userfs::folderOf(folder)));
    if (work == g_work.cend()) return {};
    const auto given = work->given.constFind(QFile::encodeName(userfs::nameOf(folder)));
    if (given == work->given.cend()) return {};
    const auto left = given->left.constFind(QFile::encodeName(userfs::nameOf(clean)));
    if (left == given->left.cend()) return {};
    return QStringLiteral("it stayed behind at a change of user, as %1").arg(reasonLeft(*left));
}

int checkFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const userfs::Folder parent = userfs::Folder::open(userfs::folderOf(clean));
    if (!parent.valid()) return 0;
    const Fd folder(openEntry(parent.fd(), QFile::encodeName(userfs::nameOf(clean)).constData()));
    struct stat st {};
    struct stat parentSt {};
    const bool mounted = (folder.get() < 0 && errno == EXDEV) ||
                         (folder.get() >= 0 && ::fstat(folder.get(), &st) == 0 &&
                          ::fstat(parent.fd(), &parentSt) == 0 && st.st_dev != parentSt.st_dev);
    if (mounted) {
        journal::line(QStringLiteral("Not using %1: another file system is mounted on it").arg(clean));
        return EXDEV;
    }
    if (folder.get() >= 0 && S_ISLNK(st.st_mode)) {
        journal::line(QStringLiteral("Not using %1: a link stands in its place").arg(clean));
        return ELOOP;
    }
    return 0;
}

} // namespace launcher
