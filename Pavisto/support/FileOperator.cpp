#include "support/FileOperator.h"

#include "ProgramState.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pavisto::FileOperator {

namespace {

mode_t g_userUmask = 022;

bool somethingExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void recordErrno(int error, const QString& what) {
    RecordError(error, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

bool MakeDirs(const QString& path) {
    if (path.isEmpty()) return false;
    if (somethingExists(path)) return true;
    QString built = path.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        built += piece;
        if (!somethingExists(built) && ::mkdir(QFile::encodeName(built).constData(), 0777) != 0 &&
            errno != EEXIST) {
            recordErrno(errno, built);
            QMessageBox::information(nullptr, QString(), QStringLiteral("err"), QMessageBox::Ok);
            return false;
        }
        built += u'/';
    }
    return true;
}

QString MakeAppDriveDir(const QString& name) {
    QString path = paths::join(paths::driveRoot(), QString(name).replace(u'\\', u'/'));
    MakeDirs(path);
    return path;
}

QString ExchangeFolder() {
    return MakeAppDriveDir(QStringLiteral("Pavisto"));
}

QString ExchangeFile(const QString& name) {
    return paths::join(ExchangeFolder(), name);
}

void KeepExchangePrivate() {
    const QByteArray folder = QFile::encodeName(ExchangeFolder());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(dir);
        return;
    }
    if ((st.st_mode & 07777) != 0700) ::fchmod(dir, 0700);
    const int listFd = ::dup(dir);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list && listFd >= 0) ::close(listFd);
    while (list) {
        const dirent* entry = ::readdir(list);
        if (!entry) break;
        struct stat f {};
        if (::fstatat(dir, entry->d_name, &f, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(f.st_mode) || f.st_uid != ::geteuid() || (f.st_mode & 077) == 0) continue;
        // fchmodat cannot refuse links on Linux; open the entry itself without following one.
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ::fchmod(fd, f.st_mode & 0700);
        ::close(fd);
    }
    if (list) ::closedir(list);
    ::close(dir);
}

bool FileExists(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.contains(u'*') || name.contains(u'?')) {
        // QDir::Files leaves out folders and, without QDir::Hidden, names beginning with ".".
        return !QDir(info.path()).entryList({name}, QDir::Files).isEmpty();
    }
    return info.isFile() && !name.startsWith(u'.');
}

bool WriteBytesToFile(const QByteArray& bytes, const QString& path, FileMode mode) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    const mode_t wanted = mode == FileMode::Private ? 0600 : (0666 & ~g_userUmask);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        recordErrno(errno, path);
        return false;
    }
    bool ok = ::fchmod(fd, wanted) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    if (!ok) recordErrno(errno, path);
    if (::close(fd) != 0 && ok) {
        recordErrno(errno, path);
        ok = false;
    }
    return ok;
}

void SetUserUmask(mode_t mask) {
    g_userUmask = mask;
}

mode_t UserUmask() {
    return g_userUmask;
}

} // namespace pavisto::FileOperator
