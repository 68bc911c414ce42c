#pragma once
// One instance of a program at a time.
//
// The lock is an flock on a lock file in a folder the program owns (its exchange folder, or its
// own folder). It is held until the process releases it or ends, and dies with the process, so an
// instance that crashed never blocks the next start.

#include <QString>

namespace instance {

enum class Lock {
    Held,  // this process now holds the lock, until it ends
    Busy,  // another process holds it: another instance runs
    Failed // the lock file could not be opened (a missing folder, no permission, a link in its place)
};

// Takes the lock "<folder>/<name>" without waiting. The lock file is created readable and
// writable by its owner only; a link at that name is never followed. Taking a lock this process
// already holds again answers Held.
Lock acquire(const QString& folder, const QString& name);

// Gives up a lock this process holds, so another instance may start while this one finishes
// (a program that stays only to serve what it copied). Nothing when the lock is not held here.
void release(const QString& folder, const QString& name);

} // namespace instance
