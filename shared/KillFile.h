#pragma once
// Deleting a file, with the outcome as a flag.

#include <QString>

// Deletes the file (a link itself, never what it points to). True when it was deleted; false when
// it could not be (missing, a folder, no right to remove it). Never reports more.
bool KillFile(const QString& path);
