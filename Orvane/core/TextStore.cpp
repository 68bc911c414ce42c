#include "TextStore.h"

#include "FileOperator.h"
#include "HttpData.h"
#include "codepage.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

const QString kPrefix = QStringLiteral("UTXT_N");
const QString kSuffix = QStringLiteral(".txt");

} // namespace

TextStore::TextStore(QString folder) : m_folder(std::move(folder)) {}

QString TextStore::PathOf(const QString& tfn) const {
    QString name = tfn;
    name.replace(u'/', u'\\');
    name.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    name = HttpData::TrimSpaces(name).toString();
    if (name.contains(u'\\') || name.contains(u':')) return QString();
    // A control character (NUL included) cannot be part of a file name the store would find again.
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control) return QString();
    }
    return paths::join(m_folder, kPrefix + name + kSuffix);
}

TextStore::Usage TextStore::CurrentUsage() const {
    Usage usage;
    const QFileInfoList files =
        QDir(m_folder).entryInfoList({kPrefix + u'*' + kSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : files) {
        ++usage.texts;
        usage.totalBytes += file.size();
    }
    usage.freeBytes = QStorageInfo(m_folder).bytesAvailable();
    return usage;
}

bool TextStore::Admits(const Usage& usage, qint64 oldBytes, qint64 newBytes) {
    // The new file is written beside the old one and then takes its place.
    if (usage.freeBytes - newBytes < kMinFreeBytes) return false;
    if (oldBytes >= 0 && newBytes <= oldBytes) return true;
    const int texts = usage.texts + (oldBytes < 0 ? 1 : 0);
    const qint64 total = usage.totalBytes - std::max<qint64>(oldBytes, 0) + newBytes;
    return texts <= kMaxTexts && total <= kMaxTotalBytes;
}

qint64 TextStore::FileBytes(const QString& text) {
    const uint8_t* widths = codepage::ansiWidths();
    qint64 bytes = 2; // CR LF
    for (QChar c : text)
        bytes += widths[c.unicode()];
    return bytes;
}

bool TextStore::Write(const QString& tfn, const QString& text) const {
    const QString path = PathOf(tfn);
    if (path.isEmpty()) return false;
    const QFileInfo existing(path);
    const qint64 oldBytes = existing.exists() ? existing.size() : -1;
    if (!Admits(CurrentUsage(), oldBytes, FileBytes(text))) return false;
    return FileOperator::WriteTextFile(path, text);
}

QString TextStore::Read(const QString& tfn) const {
    const QString path = PathOf(tfn);
    return path.isEmpty() ? QString() : FileOperator::ReadTextFile(path);
}
