#include "paths.h"

#include <QDir>
#include <QFileInfo>

namespace paths {

QString programFile() {
    static const QString file = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return file;
}

QString programFolder() {
    static const QString folder = QFileInfo(programFile()).absolutePath();
    return folder;
}

QString driveRoot() {
    QString root = qEnvironmentVariable("ORVANE_DRIVE_ROOT");
    if (root.isEmpty()) return QStringLiteral("/");
    root = QDir::cleanPath(QDir(root).absolutePath());
    return root;
}

QString join(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace paths
