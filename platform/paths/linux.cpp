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

bool isUnder(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

namespace {

// One left-to-right pass that turns each "//" into "/", as a text replacement does.
QString collapseDoubleSlashes(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'/') ++i;
    }
    return out;
}

QString parentOf(const QString& folder) {
    const qsizetype cut = folder.lastIndexOf(u'/');
    return cut <= 0 ? QStringLiteral("/") : folder.left(cut);
}

} // namespace

QString resolve(const QString& path, Rooted rooted) {
    QString text = path;
    text.replace(u'\\', u'/');
    text = collapseDoubleSlashes(text);
    const QString root = driveRoot();
    const QString folder = programFolder();

    if (text.startsWith(QLatin1String("./"))) {
        text.remove(0, 1);
    } else if (isUnder(text, root)) {
        return text;
    }

    if (text.startsWith(QLatin1String("../"))) {
        const QString floor = isUnder(folder, root) ? root : QStringLiteral("/");
        QString base = folder;
        while (text.startsWith(QLatin1String("../"))) {
            text.remove(0, 3);
            if (base != floor) base = parentOf(base);
        }
        return join(base, text);
    }

    if (text.startsWith(u'/')) {
        const QString& base = rooted == Rooted::UnderDriveRoot ? root : folder;
        return base == QLatin1String("/") ? text : base + text;
    }
    return join(folder, text);
}

} // namespace paths
