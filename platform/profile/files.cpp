#include "profile.h"

#include "codepage.h"
#include "userfs.h"

#include <QByteArray>
#include <QList>

namespace profile {
namespace {

// Exchange files hold a handful of keys; anything near this size is no such file.
constexpr qint64 kMaxFileBytes = 1 << 20;
// How long a writer waits for each other writer of the same file (userfs::Lock). The other writer
// holds the lock for one read and one write of a small file; a holder that keeps it longer must
// not stall us.
constexpr int kLockWaitMs = 1000;

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView v) {
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.mid(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

QByteArray trimBlanks(const QByteArray& b) {
    qsizetype s = 0, e = b.size();
    while (s < e && (b[s] == ' ' || b[s] == '\t'))
        ++s;
    while (e > s && (b[e - 1] == ' ' || b[e - 1] == '\t'))
        --e;
    return b.mid(s, e - s);
}

bool isBlankLine(const QByteArray& raw) {
    for (const char c : raw)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

QString upToNul(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One line of the file as the reader sees it.
struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    QString name;  // section or key name, without the blanks around it
    QString value; // key lines: the value, without the blanks around it
};

// Line ends: LF, with a CR before it kept in the line's bytes; CR and LF never occur inside a
// double-byte character of the code pages in use, so splitting the bytes is safe.
Line parse(QByteArray raw) {
    if (raw.endsWith('\r')) raw.chop(1);
    const QString text = codepage::fromAnsi(raw);
    const QStringView t = trimBlanks(text);
    Line line;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        line.kind = Line::Section;
        line.name = trimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1)).toString();
    } else if (!t.startsWith(u';')) {
        const qsizetype eq = t.indexOf(u'=');
        if (eq > 0) {
            line.kind = Line::Key;
            line.name = trimBlanks(t.left(eq)).toString();
            line.value = trimBlanks(t.mid(eq + 1)).toString();
        }
    }
    return line;
}

QList<QByteArray> splitLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool refused(const QString& section, const QString& key, const QString& value) {
    auto hasBreak = [](const QString& s) { return s.contains(u'\r') || s.contains(u'\n'); };
    if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return true;
    if (section.contains(u']')) return true;
    const QStringView k = trimBlanks(key);
    return k.isEmpty() || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';');
}

} // namespace

QString readString(const QString& file, const QString& section, const QString& key, int bufferSize) {
    if (bufferSize < 2) return QString();
    QByteArray bytes;
    if (userfs::readFile(file, kMaxFileBytes, bytes) != userfs::Read::Ok) return QString();
    const QStringView wantedSection = trimBlanks(section);
    const QStringView wantedKey = trimBlanks(key);
    bool inSection = false;
    for (const QByteArray& raw : splitLines(bytes)) {
        const Line line = parse(raw);
        if (line.kind == Line::Section) {
            inSection = sameName(line.name, wantedSection);
            continue;
        }
        if (!inSection || line.kind != Line::Key || !sameName(line.name, wantedKey)) continue;
        QStringView value = line.value;
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // The reader's buffer holds bufferSize - 1 bytes and the NUL.
        return codepage::fromAnsi(codepage::toAnsi(codepage::leftAnsiBytes(value, bufferSize - 1)));
    }
    return QString();
}

bool writeString(const QString& file, const QString& section, const QString& key, const QString& value) {
    const QString sec = upToNul(section);
    const QString k = upToNul(key);
    const QString val = upToNul(value);
    if (refused(sec, k, val)) return false;

    const userfs::Folder folder = userfs::Folder::open(userfs::folderOf(file));
    const QString name = userfs::nameOf(file);
    if (!folder.valid() || !userfs::isEntryName(name)) return false;
    const userfs::Lock lock(folder, u'.' + name + QStringLiteral(".lock"), kLockWaitMs);
    if (!lock.held()) return false;

    QByteArray old;
    const userfs::Read read = userfs::readFile(folder, name, kMaxFileBytes, old);
    if (read != userfs::Read::Ok && read != userfs::Read::Missing) return false;
    QList<QByteArray> lines = splitLines(old);
    const QByteArray keyBytes = codepage::toAnsi(trimBlanks(k));
    const QByteArray valueBytes = codepage::toAnsi(val);

    qsizetype sectionLine = -1; // the header of the first section of that name
    qsizetype insertAt = -1;    // after the last non-blank line of that section
    qsizetype keyLine = -1;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size() && keyLine < 0; ++i) {
        const Line line = parse(lines[i]);
        if (line.kind == Line::Section) {
            if (inSection) break; // the section ended without the key
            inSection = sameName(line.name, trimBlanks(sec));
            if (inSection) {
                sectionLine = i;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        if (!isBlankLine(lines[i])) insertAt = i + 1;
        if (line.kind == Line::Key && sameName(line.name, trimBlanks(k))) keyLine = i;
    }

    if (keyLine >= 0) {
        QByteArray& raw = lines[keyLine];
        const bool cr = raw.endsWith('\r');
        raw = trimBlanks(raw.left(raw.indexOf('='))) + '=' + valueBytes + (cr ? "\r" : "");
    } else if (sectionLine >= 0) {
        lines.insert(insertAt, keyBytes + '=' + valueBytes + '\r');
    } else {
        lines.append('[' + codepage::toAnsi(trimBlanks(sec)) + "]\r");
        lines.append(keyBytes + '=' + valueBytes + '\r');
    }

    QByteArray out;
    for (const QByteArray& raw : lines)
        out += raw + '\n';
    return userfs::replaceFile(folder, name, out);
}

} // namespace profile
