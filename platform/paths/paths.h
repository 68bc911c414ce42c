#pragma once
// Where the running program lies, the "drive root" that stands in for the root of its drive, and
// the rule by which the system turns its relative path texts into full paths.

#include <QString>

namespace paths {

// Full path of the running executable (/proc/self/exe).
QString programFile();

// Folder of the running executable, without a trailing "/" (just "/" at the root).
QString programFolder();

// The drive root: environment ORVANE_DRIVE_ROOT, "/" when unset; cleaned, without a trailing
// "/" (just "/" for the file-system root). Read on every call, so tests may change it.
QString driveRoot();

// Joins a folder and a relative name with exactly one "/" between them.
QString join(const QString& folder, const QString& name);

// Where a text that begins with "/" (and is not already a full path) lies.
enum class Rooted {
    UnderDriveRoot,     // file routines: "/x" is <drive root>/x
    UnderProgramFolder, // INI files: "/x" is <program folder>/x
};

// Resolves a path text of the system:
// - every "\" becomes "/", then "//" becomes "/" in one left-to-right pass ("///" gives "//");
// - a text that begins with the drive root is full and comes back as it is (with the default
//   drive root "/", every absolute path); a text that begins with "./" is never full, it loses
//   its "." and is then taken as beginning with "/";
// - leading "../" climb from the program folder, one folder each, never above the drive root
//   (above "/" when the program folder does not lie under the drive root); the rest follows;
// - a text that begins with "/" lies under the drive root or the program folder, as `rooted` says;
// - anything else lies under the program folder.
// Only leading "./" and "../" are read; the rest of the text is kept as it stands.
QString resolve(const QString& path, Rooted rooted);

// True when `path` is `folder` or lies below it, compared as text ("/" holds every absolute path).
bool isUnder(const QString& path, const QString& folder);

} // namespace paths
