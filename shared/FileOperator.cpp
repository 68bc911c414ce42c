#include "FileOperator.h"

#include "ImgB64.h"
#include "codepage.h"
#include "paths.h"
#include "userfs.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace FileOperator {
namespace {

// The text store's texts are the largest text files; each is far below this.
constexpr qint64 kMaxTextBytes = 64 << 20;

// A dangling link counts as something that exists: creating a folder over it fails anyway.
bool somethingExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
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
    if (elements.isEmpty()) return true;
    return userfs::makeFolders((path.startsWith(u'/') ? QStringLiteral("/") : QString()) +
                               elements.join(u'/'));
}

QString MakeAppDriveDir(const QString& name) {
    QString joined = paths::join(paths::driveRoot(), name);
    joined.replace(u'\\', u'/');
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    MakeDirs(joined);
    return joined;
}

QString ReadTextFile(const QString& path) {
    QByteArray bytes;
    if (userfs::readFile(path, kMaxTextBytes, bytes) != userfs::Read::Ok) return QString();
    QString text = codepage::fromAnsi(bytes);
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    return text;
}

bool WriteTextFile(const QString& path, const QString& text) {
    if (!MakeDirs(userfs::folderOf(path))) return false;
    QByteArray bytes = codepage::toAnsi(text);
    bytes.append("\r\n", 2);
    return userfs::replaceFile(path, bytes);
}

bool ReadFileBytes(const QString& path, qint64 maxBytes, QByteArray& bytes) {
    return userfs::readFile(path, maxBytes, bytes) == userfs::Read::Ok;
}

QString FileToBase64(const QString& path) {
    return ImgB64().ImgEncode(path);
}

QString BytesToBase64(const QByteArray& bytes) {
    return ImgB64().BytesEncode(bytes);
}

} // namespace FileOperator
