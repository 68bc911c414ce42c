#pragma once
// Private-profile (INI) files, read and written one key at a time.
//
// A file holds "[section]" lines, each followed by "key=value" lines; lines that begin with ";"
// are comments. Section and key names are compared without regard to case and to the blanks
// around them. Files are in the ANSI code page (codepage::toAnsi/fromAnsi); lines end in CR LF
// (a file that uses LF alone is read as well, and its lines keep their ends when it is rewritten).
//
// The files lie in folders that another user may change (see platform/userfs): they are read and
// replaced only under its rules, never through a link, and a file that is no plain file of its
// folder's owner (or root) with a single name, or that is larger than 1 MiB, is not read.
//
// Every write replaces the whole file in one step (a temporary file in the same folder, then a
// rename), so a reader in another process sees each key either before or after a write, never
// half a file. Writers of this layer in any process take turns through the lock file
// ".<file name>.lock" beside the file, so two programs that change different keys of one file at
// once lose neither change, however often the other one writes meanwhile. A writer waits at most
// a second for each writer before it to let go of that lock (ten seconds in all) and then fails.

#include <QString>

namespace profile {

// The value of `key` in `section` of the file, as the private-profile reader gives it: without
// the blanks around it and without one pair of matching quotes (" or ') around it, cut to at
// most bufferSize - 1 bytes in the ANSI code page (never inside a double-byte character).
// The empty text for a missing file, section or key, and when bufferSize is below 2.
QString readString(const QString& file, const QString& section, const QString& key, int bufferSize);

// Sets `key` in `section` to `value`, adding the key at the end of the section and the section at
// the end of the file when they are missing, and creating the file when it is missing (its folder
// must exist). Every other line keeps its bytes. Each text is taken up to its first NUL, as a C
// string would be. A new file is readable and writable by its owner only; made by root in a folder
// of another user, it is that user's.
// Refuses (false, nothing written) what would change other keys of the file: a line break in any
// of the three; a section name with "]"; a key that is empty, holds "=", or begins with "[" or ";".
// False also when the file cannot be read or replaced (a link or a second name in its place), and
// when another writer holds the lock for longer than a second (or writers before it hold it for
// ten seconds in all).
bool writeString(const QString& file, const QString& section, const QString& key, const QString& value);

} // namespace profile
