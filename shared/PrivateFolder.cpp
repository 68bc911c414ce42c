#include "PrivateFolder.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

bool Restrict(const QString& folder, bool files) {
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const uid_t me = ::geteuid();
    struct stat st {};
    // A folder of root's shared with one user (sticky, with an ACL: a plug-in's) keeps its form.
    if (::fstat(dir, &st) == 0 && st.st_uid == me && (st.st_mode & S_ISVTX) == 0 &&
        (st.st_mode & 07777) != 0700)
        (void)::fchmod(dir, 0700);
    const int listFd = files ? ::dup(dir) : -1;
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list && listFd >= 0) ::close(listFd);
    while (list) {
        const dirent* entry = ::readdir(list);
        if (!entry) break;
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me || (st.st_mode & 077) == 0 || (st.st_mode & 0111) != 0)
            continue;
        // O_NONBLOCK: what is a file now may be a FIFO by the time it is opened.
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && (st.st_mode & 0111) == 0)
            (void)::fchmod(fd, st.st_mode & 0700);
        ::close(fd);
    }
    if (list) ::closedir(list);
    ::close(dir);
    return true;
}

} // namespace PrivateFolder
