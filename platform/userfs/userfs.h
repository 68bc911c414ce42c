#pragma once
// File work in folders that another user may change.
//
// The service runs as root, and the desktop user owns the exchange and plug-in folders: that user
// can put a symbolic link, a hard link or a FIFO in place of any entry there at any moment. A
// routine that opened, read or replaced such an entry by its path would do so, as root, on
// whatever the link leads to. The routines here never do:
//
// - Paths are walked one folder at a time from a descriptor. A symbolic link on the way is
//   followed only when the folder that holds it can be changed by root alone (owned by root,
//   writable by no one else, as /dev/serial/by-id or a link an administrator made); anywhere else
//   it ends the walk.
// - A file is read, or taken for a lock, only when it is a regular file with a single name, owned
//   by the user of its folder or by this process's user (root's files only in a folder of root's
//   alone: into a user's folder that user could have moved one of root's files from anywhere),
//   and no larger than the caller allows. A file that lost its name after it was opened (another
//   process replaced it meanwhile) had that one name: it is read as it was.
// - New content goes to a fresh file (created exclusively, never through a link) that is then
//   renamed over the name: a link planted at the name is replaced, its target never touched.
// - What this process creates inside a folder of another user belongs to that user (when this
//   process may give it away), so the folder's user keeps full use of it. A folder's user is its
//   owner, or, for a folder of root's that is shared with one user (see shareFolder), that user.
// - New files are readable and writable by their owner only (0600); folders made for a caller are
//   0700, and the folders made on the way to them 0711 (others may pass, not look).

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace userfs {

// A folder opened for work on its entries (an O_PATH descriptor), with its user (see folderUser)
// as it was when opened. Move-only; closes its descriptor.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path` (absolute, or relative to the working folder) by the walk
    // described above. Invalid, with errno set, when a part of the path is missing, is no folder,
    // or is a link that is not followed (ELOOP).
    static Folder open(const QString& path);

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    uid_t user() const { return m_user; }
    gid_t group() const { return m_group; }

private:
    int m_fd = -1;
    uid_t m_user = 0;
    gid_t m_group = 0;
};

// Whom a folder is for, and the group its files get.
struct FolderUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user of the folder open at `fd` (any descriptor, O_PATH too): its owner and group; for a
// folder of root's with the sticky bit whose access ACL lets a user write in it (shareFolder),
// that user with the primary group of the account. Root for a folder of root's alone.
FolderUser folderUser(int fd);

// True when the folder open at `fd` (any descriptor) is root's and its access ACL lets in no one
// but root and `user`: it names that user and no other user or group, and gives the folder's group
// and others no rights. Its mode bits are not looked at (shareFolder sets them).
bool sharedWithAlone(int fd, uid_t user);

// Shares the folder open at `fd` (a folder of root's, opened for reading) with one user: the
// access ACL gives root and that user all rights and no one else any (no default ACL), and the
// mode becomes 01770, so that user may add, change and remove their own entries while root's
// entries stay out of their reach (the sticky bit). False, with errno set, when the file system
// keeps no ACLs (EOPNOTSUPP) or the change is refused.
bool shareFolder(int fd, uid_t user);

// Opens `path` by the walk described above and gives an O_PATH descriptor of what it names (a
// folder, a file, a device, never a link): nothing is opened for reading or writing, so opening
// it has none of a device's effects. -1 with errno set on failure.
int openPath(const QString& path);

// The folder part and the name part of a path: "/a/b/c" gives "/a/b" and "c", "c" gives "." and
// "c", "/c" gives "/" and "c". The name is empty for a path that ends in "/".
QString folderOf(const QString& path);
QString nameOf(const QString& path);

// True for a name that stands for one entry of a folder: not empty, not "." or "..", no "/" and
// no NUL.
bool isEntryName(const QString& name);

// How a read ended.
enum class Read {
    Ok,
    Missing, // no entry of that name (or its folder is missing)
    NoFile,  // the entry is no regular file (a folder, a FIFO, a socket, a device)
    Refused, // a link, a file with a second name or a foreign owner, or one larger than allowed
    Failed,  // the system refused to open or read it
};

// Reads the whole file `name` of the folder under the rules above, at most maxBytes of it. A
// file cut short while it is read gives what it still held. `bytes` is empty unless Ok.
Read readFile(const Folder& folder, const QString& name, qint64 maxBytes, QByteArray& bytes);

// The same for a path: its folder is opened with Folder::open.
Read readFile(const QString& path, qint64 maxBytes, QByteArray& bytes);

// Replaces the file `name` of the folder with `bytes` in one step (a fresh file in the same folder,
// flushed to disk, then renamed over the name), mode 0600, owned by the folder's user when this
// process runs as root. A reader sees the old content or the new one, never a part. False, with
// nothing changed, when the folder cannot take the file (a folder in its place, no room, no
// permission).
bool replaceFile(const Folder& folder, const QString& name, const QByteArray& bytes);

// The same for a path: its folder is opened with Folder::open.
bool replaceFile(const QString& path, const QByteArray& bytes);

// Creates every missing folder of `path` (absolute, or relative to the working folder) by the walk
// described above: the last one 0700, those on the way to it 0711, each owned by the user of the
// folder it lies in when this process runs as root. True when all of them exist as folders
// afterwards; false as soon as one cannot be made or reached (those made before it stay).
bool makeFolders(const QString& path);

// An exclusive lock on the lock file `name` of the folder (created, 0600 and given to the folder's
// user when missing; refused when it is no regular file with a single name of an allowed owner),
// held while the object lives. Waits for the holders before it to let go: at most `waitMs`
// milliseconds for each of them (the wait starts afresh whenever a holder lets go and another
// takes the lock first), and never longer than kLockTurns times that in all.
class Lock {
public:
    static constexpr int kLockTurns = 10;

    Lock(const Folder& folder, const QString& name, int waitMs);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace userfs
