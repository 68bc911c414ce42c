#pragma once
// Keeping an exchange folder private to the user who runs the programs (and root).

#include <QString>

namespace PrivateFolder {

// Gives the folder mode 0700 when this process's user owns it; with `files`, every regular file
// directly in it that this user owns loses its group and other permissions too. Links are never
// followed and others' entries are left alone. False when the path is no folder (or a link) or
// cannot be opened.
bool Restrict(const QString& folder, bool files);

} // namespace PrivateFolder
