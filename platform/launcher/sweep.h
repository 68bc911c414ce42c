#pragma once
// Inside the launcher: removing the folders a hand-over replaced, away from any request.

#include <QByteArray>

namespace launcher {

// Removes the folder `name` of the work folder open at `workFd` on a thread of its own, after
// what the caller has asked for before: its entries, at any depth, by a process that runs as the
// user the folder was for (never as root: that user's rights decide what goes, so no link, second
// name or rename of theirs makes root remove anything), then the folder itself once it is empty.
// What that user may not remove stays in the work folder. A folder for root alone only goes when
// it is empty. The descriptor is duplicated; the caller keeps its own.
void removeLater(int workFd, const QByteArray& name);

} // namespace launcher
