#pragma once
// File, folder and path routines of the system: resolving its path texts, creating folders, the
// exchange folders at the drive root, whole text files in the ANSI code page, and the base64
// text of a file or of bytes.
//
// Path texts of the system may use "\" or "/"; GetFullPath and MakeAppDriveDir turn "\" into "/".
// The other routines take file-system paths as they are.
//
// The files and folders these routines touch may lie in folders that another user can change
// (the exchange and plug-in folders): they work under the rules of platform/userfs. A link is
// never followed there, a file is read only when it is a plain file with a single name of root,
// of this process's user or of its folder's owner, and what is written or created there is
// private (files 0600, the folders asked for 0700) and belongs to that folder's owner.

#include <QByteArray>
#include <QString>

namespace FileOperator {

// The full path of a path text (see paths::resolve): a text that begins with the drive root stays
// as it is; other texts that begin with "/" or "./" lie under the drive root; leading "../" climb
// from the program folder, never above the drive root; anything else lies under the program folder.
// Cannot fail.
QString GetFullPath(const QString& path);

// True when something of that name (a folder, a file, a link) exists already, or when every
// missing folder of the path was created. The path is split at "/"; empty elements are skipped,
// and a last element that contains "." is taken for a file name and not created. The last folder
// is made 0700, those on the way to it 0711 (see userfs::makeFolders). False as soon as creating
// a folder fails, or a link that is not followed stands in the way; the folders made before it
// stay.
bool MakeDirs(const QString& path);

// <drive root>/<name> (a "\" in the name becomes "/"), without a trailing "/"; its folders are
// created when missing. The path is returned whether or not creating them worked.
QString MakeAppDriveDir(const QString& name);

// The file's bytes read in the ANSI code page, without one trailing CR LF when it ends with one.
// The empty text when the file is missing, empty or cannot be read, when it is no plain file
// with a single name of an allowed owner, and when it is larger than 64 MiB.
QString ReadTextFile(const QString& path);

// Replaces the file with the text in the ANSI code page (characters the code page lacks become
// "?") followed by CR LF, creating its folder first (MakeDirs). The file is replaced in one step:
// a reader sees the old content or the new one, never a part; a link at its name is replaced,
// never its target. True when written.
bool WriteTextFile(const QString& path, const QString& text);

// The bytes of a file that another user may have put in place (the files of the exchange and
// plug-in folders): only a regular file with a single name, owned by root, by this process's user
// or by its folder's owner, is read, never through a link, and only when it holds at most
// maxBytes bytes. False, with `bytes` empty, otherwise.
bool ReadFileBytes(const QString& path, qint64 maxBytes, QByteArray& bytes);

// Base64 text (RFC 4648, with "=" fill, no line breaks) of a file's bytes or of a byte array.
// A missing, unreadable or empty file, and an empty array, throw ImgB64Error (see ImgB64).
QString FileToBase64(const QString& path);
QString BytesToBase64(const QByteArray& bytes);

} // namespace FileOperator
