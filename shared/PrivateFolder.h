#pragma once
// Keeping an exchange folder private to the user who runs the programs (and root).

#include <QString>

namespace PrivateFolder {

// Gives the folder mode 0700 when this process's user owns it, unless it has the sticky bit (a
// folder of root's shared with the user who runs the programs keeps its form); with `files`, every data file
// directly in it that this user owns (a regular file without an execute permission) loses its
// group and other permissions too. Programs keep their modes: whoever else runs them still may.
// Links are never followed and others' entries are left alone. False when the path is no folder (or a link)
// or cannot be opened.
bool Restrict(const QString& folder, bool files);

} // namespace PrivateFolder
