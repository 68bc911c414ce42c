#include "FileOperator.h"

#include "ImgB64.h"
#include "codepage.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

QString FileToBase64(const QString& path) {
    return ImgB64().ImgEncode(path);
}

QString BytesToBase64(const QByteArray& bytes) {
    return ImgB64().BytesEncode(bytes);
}

} // namespace FileOperator
