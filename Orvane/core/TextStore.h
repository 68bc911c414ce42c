#pragma once
// The text store of "tglobal": one file "UTXT_N<name>.txt" per name in one folder (the program
// folder), written and read whole in the ANSI code page. Any page can write to it, so it is
// bounded: at most kMaxTexts texts and kMaxTotalBytes in all, and a write never leaves less than
// kMinFreeBytes free on the folder's file system.

#include <QString>

class TextStore {
public:
    static constexpr int kMaxTexts = 256;
    static constexpr qint64 kMaxTotalBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 kMinFreeBytes = qint64(128) * 1024 * 1024;

    explicit TextStore(QString folder);

    // The file of a name: "<folder>/UTXT_N<name>.txt". "/" counts as "\"; spaces around the name
    // are dropped. Empty (refused) for a name holding "\", ":" or a control character.
    QString PathOf(const QString& tfn) const;

    // Stores the text under the name (the file: the text in the ANSI code page and CR LF).
    // False, with nothing changed, for a refused name, a write beyond the bounds, or a failed write.
    bool Write(const QString& tfn, const QString& text) const;

    // The text stored under the name; empty for a refused name or a missing file.
    QString Read(const QString& tfn) const;

    // What the store holds and the room around it.
    struct Usage {
        int texts = 0;
        qint64 totalBytes = 0;
        qint64 freeBytes = 0; // free space of the file system, for this process
    };
    Usage CurrentUsage() const;

    // Whether writing newBytes in place of a file of oldBytes (-1: no such file yet) keeps the
    // store within its bounds. A write that does not make the store larger is always admitted,
    // as long as the file system keeps its floor while both copies exist.
    static bool Admits(const Usage& usage, qint64 oldBytes, qint64 newBytes);

    // The bytes a text takes in its file.
    static qint64 FileBytes(const QString& text);

private:
    QString m_folder;
};
