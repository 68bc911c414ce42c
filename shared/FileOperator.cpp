#include "FileOperator.h"

#include "ImgB64.h"
#include "codepage.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOperator {
namespace {

// A dangling link counts as something that exists: creating a folder over it fails anyway.
bool somethingExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString GetFullPath(const QString& path) {
    return paths::resolve(path, paths::Rooted::UnderDriveRoot);
}

bool MakeDirs(const QString& path) {
    if (path.isEmpty()) return false;
    if (somethingExists(path)) return true;
    QStringList elements = path.split(u'/', Qt::SkipEmptyParts);
    if (!elements.isEmpty() && elements.last().contains(u'.')) elements.removeLast();
    QString built = path.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& element : elements) {
        built += element;
        if (!somethingExists(built) && !QDir().mkdir(built)) return false;
        built += u'/';
    }
    return true;
}

QString MakeAppDriveDir(const QString& name) {
    QString joined = paths::join(paths::driveRoot(), name);
    joined.replace(u'\\', u'/');
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    MakeDirs(joined);
    return joined;
}

QString ReadTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = codepage::fromAnsi(file.readAll());
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    return text;
}

bool WriteTextFile(const QString& path, const QString& text) {
    const qsizetype cut = path.lastIndexOf(u'/');
    const QString folder = cut > 0 ? path.left(cut) : cut == 0 ? QStringLiteral("/") : QStringLiteral(".");
    if (!MakeDirs(folder)) return false;
    // Other programs read these files while we write them; they must never see half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray bytes = codepage::toAnsi(text);
    bytes.append("\r\n", 2);
    if (file.write(bytes) != bytes.size()) return false;
    return file.commit();
}

bool ReadFileBytes(const QString& path, qint64 maxBytes, QByteArray& bytes) {
    bytes.clear();
    // O_NONBLOCK: a FIFO planted in the file's place must not hold the caller.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size <= maxBytes;
    if (ok) {
        bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        bytes.truncate(done); // a file cut short meanwhile gives what it still held
    }
    ::close(fd);
    if (!ok) bytes.clear();
    return ok;
}

QString FileToBase64(const QString& path) {
    return ImgB64().ImgEncode(path);
}

QString BytesToBase64(const QByteArray& bytes) {
    return ImgB64().BytesEncode(bytes);
}

} // namespace FileOperator
