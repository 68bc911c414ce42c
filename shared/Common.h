#pragma once
// Waiting without blocking the program, and starting other programs.

#include <QString>

namespace launcher {
class Started;
}

// Pauses for `ms` milliseconds while the calling thread goes on serving its events (timers,
// sockets, further requests), so handlers may run and nest inside the wait; a wait ends no
// earlier than its own time, also when a wait nested inside it ends later. Beyond
// kMaxInputDepth nested waits a wait stops taking socket input, which stays queued until the waits unwind;
// timers still run. Sleeps in the event loop; it never spins. When the thread's event loop cannot run (the
// application is quitting), the rest of the wait is slept without serving events.
// A wait of 0 or less returns at once without serving anything.
void Delay(int ms);

// The depth of nested waits beyond which no socket input is taken.
inline constexpr int kMaxInputDepth = 32;

// Depth of the waits currently nested on this thread (0 outside any wait).
int DelayDepth();

// Starts the program at `path` (resolved with FileOperator::GetFullPath: a relative path lies
// under the program folder, one that begins with "/" or "\" under the drive root) with the
// parameter text split at single blanks into its arguments (see launcher::start: never as root).
// Does not wait for the program. 0 when the program was started; otherwise the errno of the
// failure (ENOENT for a missing file, EACCES for one that cannot be executed, EPERM for a program
// that is not root's alone or when there is no user to run it as). When the program started and
// `started` is given, *started watches it.
int RunProgram(const QString& path, const QString& parameters, launcher::Started* started = nullptr);
