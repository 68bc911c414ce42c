#pragma once
// Where the running program lies, and the "drive root" that stands in for the root of its drive.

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

} // namespace paths
