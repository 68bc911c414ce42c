#pragma once
// Inside the launcher: removing the folders a hand-over replaced, away from any request.

#include <QByteArray>
#include <QList>

namespace launcher {

// Removes the folder `name` of the work folder open at `workFd`, after the other folders waiting
// for the same user (those of other users never wait for it): its entries, at any depth, by a
// process with the rights of the user the folder was for (never root's: that user's rights decide
// what goes, so no link, second name or rename of theirs makes root remove anything), then the
// folder itself once it is empty. Root's empty folders named in `rootsFolders` (the folders it
// made in it, which the sticky bit keeps from the user) are taken out before it. That process
// holds nothing else of this one's (no descriptor, no signal handler), no user may signal or trace
// it, and it ends when this process ends. What the user may not remove stays in the work folder.
// A folder for root alone only goes when it is empty. When no process can be started for the
// removal (the machine is out of processes for the moment), it is tried again a second later. The descriptor
// is duplicated; the caller keeps its own.
void removeLater(int workFd, const QByteArray& name, const QList<QByteArray>& rootsFolders = {});

} // namespace launcher
