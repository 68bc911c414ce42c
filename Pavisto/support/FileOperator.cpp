/*
 * Holds file helpers for the capture program: creating folders piece by piece, locating the
 * exchange folder and files, testing for files with wildcards, and writing bytes to a new file
 * with a chosen mode. The user umask set at start is kept in a global and used for files written
 * in user mode. Failures are recorded through RecordError.
 */
#include "support/FileOperator.h"

#include "KillFile.h"
#include "PavistoExchange.h"
#include "PrivateFolder.h"
#include "paths.h"
#include "shared/FileOperator.h"
#include "support/ErrorRecord.h"
#include "support/ImageUtils.h"
#include "support/OnTop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pavisto::FileOperator {

namespace {

// This stays 022 until SetUserUmask is called at start.
mode_t g_userUmask = 022;

bool somethingExists(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a dangling symbolic link counts as present only through
    // isSymLink.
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
    // Each prefix is built and created in turn: "/a//b" tries "/a", then "/a/b", and empty pieces
    // are skipped.
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        built += piece;
        if (!somethingExists(built) && ::mkdir(QFile::encodeName(built).constData(), 0777) != 0 &&
            errno != EEXIST) {
            recordErrno(errno, built);
            // A start without a display has no windows at all.
            if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
                QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("err"), QMessageBox::Ok);
                // The editor may be on the screen, on top of every window.
                KeepOnTop(&box);
                box.exec();
            }
            return false;
        }
        built += u'/';
    }
    return true;
}

QString MakeAppDriveDir(const QString& name) {
    // Backslashes in the name become slashes before it is joined to the drive root.
    QString path = paths::join(paths::driveRoot(), QString(name).replace(u'\\', u'/'));
    MakeDirs(path);
    return path;
}

QString ExchangeFolder() {
    return MakeAppDriveDir(exchange::kFolder);
}

QString ExchangeFile(const QString& name) {
    return paths::join(ExchangeFolder(), name);
}

void KeepExchangePrivate() {
    PrivateFolder::Restrict(ExchangeFolder(), true);
}

bool FileExists(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.contains(u'*') || name.contains(u'?')) {
        // QDir::Files leaves out folders and, without QDir::Hidden, names beginning with ".".
        return !QDir(info.path()).entryList({name}, QDir::Files).isEmpty();
    }
    // A plain name counts only as a regular file that is not hidden by a leading dot.
    return info.isFile() && !name.startsWith(u'.');
}

bool WriteBytesToFile(const QByteArray& bytes, const QString& path, FileMode mode) {
    // The old file is removed first, because O_EXCL below fails when any entry already has the
    // name.
    KillFile(path);
    const QByteArray name = QFile::encodeName(path);
    const mode_t wanted = mode == FileMode::Private ? 0600 : (0666 & ~g_userUmask);
    // The file is created with 0600 and O_NOFOLLOW; fchmod then sets the exact mode without the
    // process umask, e.g. a user umask of 027 gives 0640.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        recordErrno(errno, path);
        return false;
    }
    bool ok = ::fchmod(fd, wanted) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write broken by a signal is retried; a write of 0 bytes counts as a failure.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    if (!ok) recordErrno(errno, path);
    // An error from close is recorded only when the writes succeeded, so the first error stays
    // recorded.
    if (::close(fd) != 0 && ok) {
        recordErrno(errno, path);
        ok = false;
    }
    return ok;
}

bool WriteExchangePicture(const QImage& picture, int quality, const QString& format, QString& base64) {
    const QByteArray bytes = ImageUtils::PictureToBytes(picture, quality, format);
    // When the encoding gives no bytes, base64 is empty and an empty file is still written.
    base64 = bytes.isEmpty() ? QString() : ::FileOperator::BytesToBase64(bytes);
    return WriteBytesToFile(bytes, ExchangeFile(exchange::kPicture), FileMode::Private);
}

void SetUserUmask(mode_t mask) {
    g_userUmask = mask;
}

mode_t UserUmask() {
    return g_userUmask;
}

} // namespace pavisto::FileOperator
