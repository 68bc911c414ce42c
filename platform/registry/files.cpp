/*
 * Stores keys in the manner of a registry as folders under storeDirectory(): one folder per root,
 * with lower-cased path parts below it. Each key's values live in one JSON object in "values.json"
 * in the key's folder. Each entry is filed under the lower-cased value name and holds the name as
 * last given, a type ("sz" or "dword") and the value. Every change reads the whole object, changes
 * one entry and writes the object back through QSaveFile.
 */
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace registry {
namespace {

constexpr const char* kValuesFile = "values.json";

QString rootFolder(Root root) {
    switch (root) {
    case Root::ClassesRoot:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case Root::CurrentUser:
        return QStringLiteral("HKEY_CURRENT_USER");
    case Root::LocalMachine:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    }
    return QString();
}

// Folder of a key, or an empty text when the path holds a part that is not allowed.
QString keyFolder(Root root, const QString& keyPath) {
    // Backslashes separate the parts and empty parts are skipped. For example, (CurrentUser,
    // "Soft\\\\App\\") gives "<store>/HKEY_CURRENT_USER/soft/app". An empty path gives the root's
    // own folder.
    QString folder = storeDirectory() + u'/' + rootFolder(root);
    const QStringList parts = keyPath.split(u'\\', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // "." and "..", a "/" or a NUL would reach a folder outside this key's place, so the whole
        // path is refused.
        if (part == u"." || part == u".." || part.contains(u'/') || part.contains(QChar(0))) return QString();
        folder += u'/' + part.toLower();
    }
    return folder;
}

QJsonObject readValues(const QString& folder) {
    QFile f(folder + u'/' + QLatin1String(kValuesFile));
    // A missing or unreadable file, or JSON that is no object, gives an empty object, so reads
    // find no values.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeValues(const QString& folder, const QJsonObject& values) {
    // Folders are made as needed, so setting a value also creates its key.
    if (!QDir().mkpath(folder)) return false;
    QSaveFile f(folder + u'/' + QLatin1String(kValuesFile));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(values).toJson(QJsonDocument::Indented));
    // commit() replaces the file only when every write succeeded, so readers see the old object or
    // the new one.
    return f.commit();
}

std::optional<QJsonObject> value(Root root, const QString& keyPath, const QString& name) {
    const QString folder = keyFolder(root, keyPath);
    if (folder.isEmpty()) return std::nullopt;
    const QJsonObject values = readValues(folder);
    const QString key = name.toLower();
    if (!values.contains(key)) return std::nullopt;
    return values.value(key).toObject();
}

bool setValue(Root root, const QString& keyPath, const QString& name, const QJsonObject& v) {
    const QString folder = keyFolder(root, keyPath);
    if (folder.isEmpty()) return false;
    QJsonObject values = readValues(folder);
    // Inserting under the lower-cased name replaces an entry that differs only in case, and the
    // new spelling of the name is stored.
    values.insert(name.toLower(), v);
    return writeValues(folder, values);
}

} // namespace

QString storeDirectory() {
    // When the variable is unset or empty, the fixed store folder is used.
    const QString dir = qEnvironmentVariable("ORVANE_REGISTRY_DIR");
    return dir.isEmpty() ? QStringLiteral("/var/lib/orvane/registry") : dir;
}

bool createKey(Root root, const QString& keyPath) {
    const QString folder = keyFolder(root, keyPath);
    return !folder.isEmpty() && QDir().mkpath(folder);
}

bool keyExists(Root root, const QString& keyPath) {
    const QString folder = keyFolder(root, keyPath);
    return !folder.isEmpty() && QDir(folder).exists();
}

bool deleteKey(Root root, const QString& keyPath) {
    const QString folder = keyFolder(root, keyPath);
    // An empty path would name the root folder, so it is refused. A key that does not exist counts
    // as deleted.
    if (folder.isEmpty() || keyPath.split(u'\\', Qt::SkipEmptyParts).isEmpty()) return false;
    QDir dir(folder);
    return !dir.exists() || dir.removeRecursively();
}

QStringList subKeys(Root root, const QString& keyPath) {
    const QString folder = keyFolder(root, keyPath);
    if (folder.isEmpty()) return {};
    // The names come back as stored, in lower case, sorted by name.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

bool setString(Root root, const QString& keyPath, const QString& name, const QString& value) {
    return setValue(root, keyPath, name, QJsonObject{{"name", name}, {"type", "sz"}, {"value", value}});
}

bool setDword(Root root, const QString& keyPath, const QString& name, uint32_t value) {
    // JSON numbers are doubles, which hold every 32-bit value exactly.
    return setValue(root, keyPath, name,
                    QJsonObject{{"name", name}, {"type", "dword"}, {"value", static_cast<double>(value)}});
}

bool deleteValue(Root root, const QString& keyPath, const QString& name) {
    const QString folder = keyFolder(root, keyPath);
    if (folder.isEmpty()) return false;
    QJsonObject values = readValues(folder);
    // A value that is not there counts as deleted, and nothing is written.
    if (!values.contains(name.toLower())) return true;
    values.remove(name.toLower());
    return writeValues(folder, values);
}

std::optional<QString> getString(Root root, const QString& keyPath, const QString& name) {
    auto v = value(root, keyPath, name);
    if (!v || v->value("type").toString() != u"sz") return std::nullopt;
    return v->value("value").toString();
}

std::optional<uint32_t> getDword(Root root, const QString& keyPath, const QString& name) {
    auto v = value(root, keyPath, name);
    if (!v || v->value("type").toString() != u"dword") return std::nullopt;
    return static_cast<uint32_t>(v->value("value").toDouble());
}

QStringList valueNames(Root root, const QString& keyPath) {
    const QString folder = keyFolder(root, keyPath);
    if (folder.isEmpty()) return {};
    QStringList names;
    const QJsonObject values = readValues(folder);
    for (auto it = values.begin(); it != values.end(); ++it)
        names << it.value().toObject().value("name").toString();
    names.sort(Qt::CaseInsensitive);
    return names;
}

} // namespace registry
