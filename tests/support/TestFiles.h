#pragma once
// Whole files in tests: what a file holds, putting one in place, and its mode.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

// The file's bytes; "<missing>" when it cannot be read, which no expected content equals (an
// empty file and a missing one stay apart).
inline QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the file's content with `bytes`, creating it when missing; the test fails when it cannot.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

// The same, and then gives the file `mode`, whatever the process's file mode mask.
inline void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    writeFile(path, bytes);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The entry itself, not what a link at the path names; all zero when there is none.
inline struct stat statOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The permission bits of the entry itself (setuid, setgid and sticky included); 0 when there is none.
inline mode_t modeOf(const QString& path) {
    return statOf(path).st_mode & 07777;
}
