#pragma once
// File and folder routines of the capture program: its own way of making folders (with an error
// box), the exchange folder at the drive root, kept private to the user who runs the
// program, and writing picture files.
//
// The exchange folder is made readable by its owner only (0700) and so are the files the program
// writes there (0600); the service, which runs as root, reaches them all the same. A file the user
// saves elsewhere gets the user's usual mode.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <sys/types.h>

namespace pavisto::FileOperator {

// True when something of that name exists (a folder too). Otherwise creates every missing
// folder of the path, split at "/", the last piece as a folder even when it holds a "."; true
// when that worked. On a failure shows a message box "err" with an OK button, records the error
// and gives false.
bool MakeDirs(const QString& path);

// <drive root>/<name>, made with MakeDirs when missing. The path is returned either way.
QString MakeAppDriveDir(const QString& name);

// The exchange folder at the drive root (MakeAppDriveDir), and the files in it.
QString ExchangeFolder();
QString ExchangeFile(const QString& name);

// Makes the exchange folder private when this process owns it: the folder 0700 and the regular
// files directly in it that this process owns 0600. Links are never followed. The service may
// have made the folder and its files before it handed them to the user.
void KeepExchangePrivate();

// True when the path names a file that a listing would show: not a folder, not hidden (a name
// beginning with "."). "*" and "?" in the last piece match as wildcards.
bool FileExists(const QString& path);

enum class FileMode {
    Private, // readable and writable by the owner only (the exchange folder's files)
    Usual,   // the mode the user's umask gives new files (pictures the user saves)
};

// Replaces the file with the bytes: the old file is deleted first (a failure there is ignored),
// then a new file is written, never through a link at that name. False, with the error recorded,
// when the file cannot be written (a missing folder, no permission).
bool WriteBytesToFile(const QByteArray& bytes, const QString& path, FileMode mode);

// The picture a run hands to the service: encoded in `format` at `quality` (ImageUtils), it
// replaces cap.jpg in the exchange folder whatever the format (FileMode::Private; an empty file
// when encoding fails). `base64` gets the base64 text of the bytes, empty when encoding failed.
// True when the file was written.
bool WriteExchangePicture(const QImage& picture, int quality, const QString& format, QString& base64);

// The umask the program was started with: main() sets a private umask for the process and
// records the user's own here, for FileMode::Usual.
void SetUserUmask(mode_t mask);
mode_t UserUmask();

} // namespace pavisto::FileOperator
