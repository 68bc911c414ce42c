#pragma once
// Process descriptors, inside the launcher: a process held by one is never confused with a later
// process that takes over its id. Through the system calls themselves: the C library's
// declarations of them are not usable from C++ in every version that has them.

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace launcher {

// A descriptor of process `pid`; -1 when there is none (the process has gone, or the kernel has
// no process descriptors).
inline int pidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// True when the signal was sent.
inline bool pidfdSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// True once the process has ended: its descriptor has turned readable.
inline bool pidfdEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace launcher
