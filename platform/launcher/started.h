#pragma once
// Inside the launcher: what it keeps of each program it started, shared by the start and by the
// routines that end those programs again.

#include "launcher.h"
#include "pidfd.h"

#include <QString>

#include <memory>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

struct launcher::Started::Watch {
    pid_t pid = 0;
    pid_t group = 0;  // the process group and session the program was started in
    int fd = -1;      // a process descriptor of the program; -1 where the system gave none
    uid_t uid = 0;    // the user it runs as
    QString user;     // and that user's name; empty when it runs as this process
    dev_t device = 0; // the program file it was started from
    ino_t inode = 0;
    QString program; // that file's path, for the journal

    Watch(pid_t p, pid_t g) : pid(p), group(g), fd(launcher::pidfdOpen(p)) {}
    ~Watch() {
        if (fd >= 0) ::close(fd);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool ended() const { return fd >= 0 && launcher::pidfdEnded(fd); }
};

namespace launcher {

// Keeps the watch of a program just started, for endStarted and endOtherUsersInstances.
void keepWatch(std::shared_ptr<const Started::Watch> watch);

} // namespace launcher
