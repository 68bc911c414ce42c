// A change of user under a previous user who does what they can to the folders they had: nothing
// of theirs reaches the next user, nothing they hold reaches what the next user writes, and root's
// programs stay out of their reach.
#include "launcher.h"

#include "EventWait.h"
#include "HeldOpen.h"
#include "LocalUser.h"
#include "ProbeOutput.h"
#include "SessionOf.h"
#include "TestFiles.h"
#include "journal.h"
#include "userfs.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Writes a file as the calling process may (for a child that has become another user).
bool put(const QString& path, const QByteArray& bytes) {
    const int fd =
        ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && writeAll(fd, bytes);
    if (fd >= 0) ::close(fd);
    return ok;
}

// Reads a file as the calling process may; false when it cannot.
bool take(const QString& path, QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    bytes = f.readAll();
    return true;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// The entries of a folder, hidden ones too.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The lines `getfacl` would show of the folder's access ACL: tag, id and rights.
QStringList aclOf(const QString& folder) {
    char acl[512];
    const ssize_t size = ::getxattr(native(folder).constData(), "system.posix_acl_access", acl, sizeof acl);
    QStringList lines;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        const auto word = [&](int offset, int bytes) {
            quint32 v = 0;
            for (int i = bytes - 1; i >= 0; --i)
                v = (v << 8) | quint8(acl[at + offset + i]);
            return v;
        };
        const quint32 tag = word(0, 2);
        const QString id = tag == 0x02 || tag == 0x08 ? QString::number(word(4, 4)) : QString();
        lines.append(QStringLiteral("%1:%2:%3").arg(tag).arg(id).arg(word(2, 2)));
    }
    return lines;
}

// Sets the folder's access ACL: root and these users with all rights, no one else with any.
bool shareWith(const QString& folder, std::vector<uid_t> users) {
    QByteArray acl;
    const auto word = [&](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.append(char((v >> (8 * i)) & 0xff));
    };
    const auto entry = [&](quint32 tag, quint32 rights, quint32 id) {
        word(tag, 2);
        word(rights, 2);
        word(id, 4);
    };
    std::sort(users.begin(), users.end());
    word(2, 4);
    entry(0x01, 7, ~0u);
    for (const uid_t u : users)
        entry(0x02, 7, u);
    entry(0x04, 0, ~0u);
    entry(0x10, 7, ~0u);
    entry(0x20, 0, ~0u);
    return ::setxattr(native(folder).constData(), "system.posix_acl_access", acl.constData(),
                      size_t(acl.size()), 0) == 0;
}

// The form every folder handed to a user takes: root's, 01770, with an access ACL that lets in root
// and that user alone, and no default ACL.
void expectFormFor(const QString& folder, uid_t user) {
    SCOPED_TRACE(folder.toStdString());
    const struct stat st = statOf(folder);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01770u);
    EXPECT_EQ(aclOf(folder),
              (QStringList{"1::7", QStringLiteral("2:%1:7").arg(user), "4::0", "16::7", "32::0"}));
    EXPECT_LT(::getxattr(native(folder).constData(), "system.posix_acl_default", nullptr, 0), 0);
}

// Makes `count` empty files in the folder with system calls alone (for a process that has become
// another user).
bool plantFiles(const QByteArray& folder, int count) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        char name[16] = {'f'};
        char digits[12];
        int k = 0;
        for (int n = i; k == 0 || n != 0; n /= 10)
            digits[k++] = char('0' + n % 10);
        for (int at = 1; k > 0;)
            name[at++] = digits[--k];
        const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (ok) ::close(fd);
    }
    ::close(dir);
    return ok;
}

// A line of /proc/<pid>/status, without its name.
QByteArray statusOf(pid_t pid, const QByteArray& name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed();
    return {};
}

// Whether process `pid` is a child of this process whose effective user is `uid`: the removal of
// that user's old folder.
bool isRemoverOf(pid_t pid, uid_t uid) {
    return statusOf(pid, "PPid") == QByteArray::number(::getpid()) &&
           statusOf(pid, "Uid").simplified().split(' ').value(1) == QByteArray::number(uid);
}

// From its making on, in the thread that made it and the threads that thread starts later, the
// first new process one of them starts is refused as on a machine out of processes (EAGAIN); later
// ones start, and so do threads. Through a seccomp filter whose decisions a thread of its own
// makes. For a process of a test's own (a ChildTask): the filter stays until the process ends.
class FirstForkRefused {
public:
    FirstForkRefused() {
#if defined(__x86_64__)
        constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
        // clone without CLONE_THREAD (fork) goes to the deciding thread; anything else is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        const int listener =
            int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (listener < 0) return;
        std::thread([this, listener] {
            for (;;) {
                seccomp_notif request{};
                if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                    if (errno == EINTR || errno == ENOENT) continue;
                    return;
                }
                seccomp_notif_resp response{};
                response.id = request.id;
                if (m_refused.fetch_add(1) == 0)
                    response.error = -EAGAIN;
                else
                    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
            }
        }).detach();
        m_valid = true;
    }

    bool valid() const {
        return m_valid;
    }
    // How many starts were refused: 1 once the first came.
    int refused() const {
        return std::min(m_refused.load(), 1);
    }

private:
    std::atomic<int> m_refused{0};
    bool m_valid = false;
};

// How many of the folders in the work folder are the user's old ones.
int oldFoldersOf(const QString& work, uid_t uid) {
    int count = 0;
    for (const QString& name : entriesOf(work))
        if (aclOf(work + u'/' + name).contains(QStringLiteral("2:%1:7").arg(uid))) ++count;
    return count;
}

// A process of the user's: runs `first` at once, then, when told, `then` (none: nothing), and
// hands back what each returned. It may keep what `first` opened or entered until it is told to go
// on.
class UserProcess {
public:
    UserProcess(const LocalUser& user, const QStringList& args, const ChildTask& first,
                const std::optional<ChildTask>& then)
        : m_process(then ? std::vector{first, *then} : std::vector{first}, args, user.credentials()),
          m_then(then.has_value()), m_first(m_process.report()) {}

    QByteArray first() const { return m_first; }

    // Lets it go on and waits for its end: what `then` returned.
    QByteArray finish() {
        QByteArray out;
        if (m_then && m_process.go()) out = m_process.report();
        m_process.wait();
        return out;
    }

private:
    ChildProcess m_process;
    bool m_then;
    QByteArray m_first;
};

// "done", or the number of the error that ended the call.
QByteArray errnoOf(int rc) {
    return rc == 0 ? QByteArray("done") : QByteArray::number(errno);
}

// The watch a process of the previous user's set, for what it does later.
int g_watch = -1;

// Who opens or lists a folder from now on: the process ids of those opens and reads.
class OpenWatch {
public:
    explicit OpenWatch(const QString& folder)
        : m_fd(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0 && ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN | FAN_ACCESS | FAN_ONDIR, AT_FDCWD,
                                         native(folder).constData()) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool valid() const { return m_fd >= 0; }

    std::vector<pid_t> pids() const {
        std::vector<pid_t> seen;
        alignas(fanotify_event_metadata) char buffer[8192];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
                 e = FAN_EVENT_NEXT(e, n)) {
                seen.push_back(e->pid);
                if (e->fd >= 0) ::close(e->fd);
            }
        }
        return seen;
    }

private:
    int m_fd;
};

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "handing folders over needs root";
        m_previous = LocalUser::make(QStringLiteral("orvane-planter"));
        m_next = LocalUser::make(QStringLiteral("orvane-prog"));
        ASSERT_TRUE(m_previous && m_next);
    }

    // A drive root of root's with an exchange folder (Pavisto), the scanner's (VevuduTemp, with
    // its QR folder) and a plug-in folder (DeduriVar/Kestimo) holding root's program and data file,
    // all named to the launcher. Each call gives a drive of its own.
    struct Drive {
        QString root;
        QString pavisto;
        QString vevudu;
        QString plugins;
        QString kestimo;
        QString program;
        QString work() const { return root + QStringLiteral("/.orvane-handover"); }
        // The names of the drive at `root`.
        static Drive at(const QString& root) {
            Drive d;
            d.root = root;
            d.pavisto = d.root + QStringLiteral("/Pavisto");
            d.vevudu = d.root + QStringLiteral("/VevuduTemp");
            d.plugins = d.root + QStringLiteral("/DeduriVar");
            d.kestimo = d.plugins + QStringLiteral("/Kestimo");
            d.program = d.kestimo + QStringLiteral("/Kestimo.exe");
            return d;
        }
    };
    Drive makeDrive() {
        const Drive d = Drive::at(m_dir.filePath(QString::number(m_drives++)));
        for (const QString& f : {d.root, d.pavisto, d.vevudu, d.plugins, d.kestimo}) {
            EXPECT_TRUE(QDir().mkpath(f));
            ::chmod(native(f).constData(), 0755);
        }
        QFile::copy(QStringLiteral(PROBE_PATH), d.program);
        ::chmod(native(d.program).constData(), 0755);
        writeFile(d.kestimo + QStringLiteral("/reader.dat"), "root's");
        ::chmod(native(d.kestimo + QStringLiteral("/reader.dat")).constData(), 0644);
        launcher::addWritableFolder(d.pavisto);
        launcher::addWritableFolder(d.vevudu, launcher::FolderKind::Exchange, {QStringLiteral("QRVals")});
        launcher::addWritableFolder(d.kestimo, launcher::FolderKind::Plugin);
        return d;
    }

    // Work on a drive in a process of a user's (ChildTask): a lambda without captures, given the
    // drive (and the texts `more`, when it takes them as well), that returns a bool or what it saw.
    template <class Work> static ChildTask onDrive(Work) {
        return ChildTask::of([](const QStringList& a) {
            if constexpr (std::is_invocable_v<Work, const Drive&>)
                return Work{}(Drive::at(a.value(0)));
            else
                return Work{}(Drive::at(a.value(0)), a.mid(1));
        });
    }
    // Runs `work` on the drive as the user; true when it returned true.
    template <class Work>
    static bool as(const LocalUser& user, const Drive& d, Work work, const QStringList& more = {}) {
        return user.run(onDrive(work), QStringList{d.root} + more);
    }
    // What a previous user does on a drive (see onDrive), or nothing.
    struct DriveWork {
        DriveWork() = default;
        template <class Work> DriveWork(Work work) : task(onDrive(work)) {}
        std::optional<ChildTask> task;
    };

    // Hands the drive's folders to the user, as a call of theirs does.
    void handTo(const Drive& d, const LocalUser& user) {
        for (const QString& f : {d.pavisto, d.vevudu, d.kestimo})
            EXPECT_EQ(launcher::handOverFolder(f, sessionOf(user), {QStringLiteral("Kestimo.exe")}), 0)
                << f.toStdString();
    }

    // The old folders have gone from the work folder (what their users could remove).
    static bool workFolderEmptied(const Drive& d) {
        return waitUntil([&] { return entriesOf(d.work()) == QStringList{QStringLiteral("records")}; },
                         60000);
    }

    // The removal of the previous user's old exchange folder, held where it opens that folder to
    // empty it (all it will ever hold is in place by then): the previous user has the folders first
    // and fills one, then the next user has them. Let it go on with release().
    std::unique_ptr<HeldOpen> heldRemoval(const Drive& d) {
        handTo(d, *m_previous);
        EXPECT_TRUE(
            as(*m_previous, d, [](const Drive& at) { return plantFiles(native(at.pavisto), 100000); }));
        const uid_t previous = m_previous->uid;
        auto held = std::make_unique<HeldOpen>(native(d.pavisto).toStdString(),
                                               [previous](pid_t pid) { return isRemoverOf(pid, previous); });
        EXPECT_TRUE(held->valid()) << "fanotify: " << std::strerror(errno);
        handTo(d, *m_next);
        return held;
    }

    // What the work folder holds, with the first entries of each folder in it: for a failure.
    static std::string leftIn(const Drive& d) {
        QStringList out;
        for (const QString& name : entriesOf(d.work()))
            out.append(name + QStringLiteral(" (") + entriesOf(d.work() + u'/' + name).mid(0, 5).join(u' ') +
                       u')');
        return out.join(u' ').toStdString();
    }

    std::optional<LocalUser> m_previous;
    std::optional<LocalUser> m_next;
    QTemporaryDir m_dir{QStringLiteral("/tmp/handover-test-XXXXXX")};
    int m_drives = 0;
};

// The previous user's leftovers and footholds, one case each: what the previous user does while
// the folders are theirs (in a process that may keep running across the hand-over, and that
// reports what it could see afterwards), and what must hold once they are the next user's.
TEST_F(HandOverTest, NothingThePreviousUserLeftOrHoldsReachesTheNextUsersFolders) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    struct Case {
        const char* what;
        // As the previous user: at once, and after the next user has written to their folders.
        DriveWork first;
        DriveWork then;
        // What must hold; `seen` is what `first` and `then` returned.
        std::function<void(const Drive&, const QByteArray& first, const QByteArray& then)> check;
    };
    const QByteArray refused = QByteArray::number(EPERM);
    const Case cases[] = {
        {"root's program deleted",
         [](const Drive& d) { return errnoOf(::unlink(native(d.program).constData())); },
         {},
         [&](const Drive&, const QByteArray& first, const QByteArray&) { EXPECT_EQ(first, refused); }},
        {"root's program renamed",
         [](const Drive& d) {
             return errnoOf(
                 ::rename(native(d.program).constData(), native(d.kestimo + "/Other.exe").constData()));
         },
         {},
         [&](const Drive&, const QByteArray& first, const QByteArray&) { EXPECT_EQ(first, refused); }},
        {"root's program replaced",
         [](const Drive& d) {
             put(d.kestimo + "/mine", "#!/bin/sh\n");
             return errnoOf(::rename(native(d.kestimo + "/mine").constData(), native(d.program).constData()));
         },
         {},
         [&](const Drive&, const QByteArray& first, const QByteArray&) { EXPECT_EQ(first, refused); }},
        {"root's program moved elsewhere and held as a lock",
         [](const Drive& d) {
             const QByteArray moved = errnoOf(
                 ::rename(native(d.program).constData(), native(d.pavisto + "/.PVX.cfg.lock").constData()));
             const int fd =
                 ::open(native(d.pavisto + "/.PVX.cfg.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
             return moved + (fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? " held" : " not held");
         },
         [](const Drive&) { return QByteArray(); },
         [&](const Drive& d, const QByteArray& first, const QByteArray&) {
             EXPECT_EQ(first, refused + " held");
             const userfs::Folder pavisto = userfs::Folder::open(d.pavisto);
             EXPECT_TRUE(userfs::Lock(pavisto, QStringLiteral(".PVX.cfg.lock"), 100).held());
         }},
        {"folders at the names of the mailbox and the exchange file",
         [](const Drive& d) {
             return errnoOf(::mkdir(native(d.kestimo + "/config.xml").constData(), 0700)) + ' ' +
                    errnoOf(::mkdir(native(d.pavisto + "/PVX.cfg").constData(), 0700));
         },
         {},
         [&](const Drive& d, const QByteArray& first, const QByteArray&) {
             EXPECT_EQ(first, "done done");
             EXPECT_TRUE(userfs::replaceFile(d.kestimo + "/config.xml", "<Plugin/>"));
             EXPECT_TRUE(userfs::replaceFile(d.pavisto + "/PVX.cfg", "[SCSTATS]\r\n"));
             EXPECT_EQ(statOf(d.kestimo + "/config.xml").st_uid, m_next->uid);
             EXPECT_EQ(statOf(d.pavisto + "/PVX.cfg").st_uid, m_next->uid);
         }},
        {"data in sub-folders open to all",
         [](const Drive& d) {
             QByteArray done;
             for (const QString& f : {d.kestimo, d.vevudu + "/QRVals"}) {
                 ::mkdir(native(f + "/data").constData(), 0777);
                 ::chmod(native(f + "/data").constData(), 0777);
                 done += errnoOf(put(f + "/data/card.txt", "previous user's") ? 0 : -1) + ' ';
             }
             return done;
         },
         {},
         [&](const Drive& d, const QByteArray& first, const QByteArray&) {
             EXPECT_EQ(first, "done done ");
             EXPECT_FALSE(exists(d.kestimo + "/data"));
             EXPECT_FALSE(exists(d.vevudu + "/QRVals/data"));
         }},
        {"a working folder held across the hand-over",
         [](const Drive& d) {
             ::mkdir(native(d.pavisto + "/w").constData(), 0777);
             ::chmod(native(d.pavisto + "/w").constData(), 0777);
             return errnoOf(::chdir(native(d.pavisto + "/w").constData()));
         },
         [](const Drive&) {
             // What it can see from there: its folder, the one above, and a file by name.
             QByteArray seen = entriesOf(QStringLiteral(".")).join(u' ').toUtf8() + " | " +
                               entriesOf(QStringLiteral("..")).join(u' ').toUtf8();
             QByteArray bytes;
             if (take(QStringLiteral("../secret.txt"), bytes)) seen += " | " + bytes;
             return seen;
         },
         [&](const Drive&, const QByteArray& first, const QByteArray& then) {
             EXPECT_EQ(first, "done");
             EXPECT_FALSE(then.contains("secret")) << then.constData();
         }},
        {"a watch on the folders",
         [](const Drive& d) {
             g_watch = ::inotify_init1(IN_NONBLOCK);
             const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_OPEN;
             const bool ok = g_watch >= 0 &&
                             ::inotify_add_watch(g_watch, native(d.pavisto).constData(), mask) >= 0 &&
                             ::inotify_add_watch(g_watch, native(d.kestimo).constData(), mask) >= 0;
             return QByteArray(ok ? "watching" : "no watch");
         },
         [](const Drive&) {
             QByteArray names;
             alignas(inotify_event) char buffer[65536];
             ssize_t n;
             while ((n = ::read(g_watch, buffer, sizeof buffer)) > 0) {
                 for (ssize_t at = 0; at < n;) {
                     const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                     if (e->len > 0) names += QByteArray(e->name) + ' ';
                     at += ssize_t(sizeof(inotify_event)) + e->len;
                 }
             }
             return names;
         },
         [&](const Drive&, const QByteArray& first, const QByteArray& then) {
             EXPECT_TRUE(first.startsWith("watching")) << first.constData();
             EXPECT_FALSE(then.contains("secret")) << then.constData();
             EXPECT_FALSE(then.contains("config.xml")) << then.constData();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Drive d = makeDrive();
        handTo(d, *m_previous);
        UserProcess previous(*m_previous, {d.root}, *c.first.task, c.then.task);
        handTo(d, *m_next);
        // The next user's data, by the service and by their program.
        ASSERT_TRUE(userfs::replaceFile(d.kestimo + "/config.xml", "<Plugin><Method>read</Method></Plugin>"));
        ASSERT_TRUE(as(*m_next, d,
                       [](const Drive& at) { return put(at.pavisto + "/secret.txt", "the next user's"); }));
        const QByteArray then = previous.finish();
        c.check(d, previous.first(), then);

        // Whatever the previous user did: the folders are new and the next user's, holding root's
        // entries and nothing else, and root's program runs from its folder as the next user.
        for (const QString& f : {d.pavisto, d.vevudu, d.vevudu + "/QRVals", d.kestimo})
            expectFormFor(f, m_next->uid);
        EXPECT_EQ(entriesOf(d.vevudu), QStringList{QStringLiteral("QRVals")});
        EXPECT_TRUE(entriesOf(d.vevudu + "/QRVals").isEmpty());
        const QStringList plugin = entriesOf(d.kestimo);
        EXPECT_TRUE(plugin.contains("Kestimo.exe")) << plugin.join(u' ').toStdString();
        for (const QString& name : plugin)
            EXPECT_TRUE(statOf(d.kestimo + u'/' + name).st_uid == 0 ||
                        statOf(d.kestimo + u'/' + name).st_uid == m_next->uid)
                << name.toStdString();
        EXPECT_EQ(statOf(d.program).st_uid, 0u);
        const QString out = d.pavisto + QStringLiteral("/out.txt");
        ASSERT_EQ(launcher::startAs(d.program, {out}, sessionOf(*m_next)), 0);
        EXPECT_EQ(ProbeOutput::waitFor(out).values["uid"], QString::number(m_next->uid));
        EXPECT_TRUE(workFolderEmptied(d)) << leftIn(d);
    }
}

// The form the folders take for their user, whatever the previous user made of them: root's, with
// the sticky bit, letting in root and that user alone. A folder a user owned is taken back to it.
TEST_F(HandOverTest, FoldersTakeTheirFormForTheNextUserOnly) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    // An installation of before: the plug-in folder and the exchange folder were the previous
    // user's own, opened to all, with their files beside root's program.
    for (const QString& f : {d.kestimo, d.pavisto}) {
        ASSERT_EQ(::chown(native(f).constData(), m_previous->uid, m_previous->gid), 0);
        ASSERT_EQ(::chmod(native(f).constData(), 0777), 0);
    }
    ASSERT_TRUE(as(*m_previous, d, [](const Drive& at) {
        return put(at.kestimo + "/Kestimo.cfg", "previous user's") &&
               put(at.pavisto + "/PVX.cfg", "previous user's");
    }));
    const ino_t before = statOf(d.kestimo).st_ino;
    handTo(d, *m_next);

    EXPECT_NE(statOf(d.kestimo).st_ino, before);
    for (const QString& f : {d.kestimo, d.pavisto, d.vevudu, d.vevudu + "/QRVals"})
        expectFormFor(f, m_next->uid);
    EXPECT_EQ(entriesOf(d.kestimo), QStringList{"Kestimo.exe"});
    EXPECT_TRUE(entriesOf(d.pavisto).isEmpty());

    // The next user uses the folders as their own, and still cannot touch root's entries.
    EXPECT_TRUE(as(*m_next, d, [](const Drive& at) {
        return put(at.kestimo + "/Kestimo.cfg", "next user's") &&
               ::rename(native(at.kestimo + "/Kestimo.cfg").constData(),
                        native(at.kestimo + "/k.cfg").constData()) == 0 &&
               ::unlink(native(at.kestimo + "/k.cfg").constData()) == 0 &&
               put(at.vevudu + "/QRVals/0.txt", "qr") &&
               ::unlink(native(at.vevudu + "/QRVals/0.txt").constData()) == 0 &&
               ::unlink(native(at.program).constData()) != 0 &&
               ::rename(native(at.program).constData(), native(at.kestimo + "/x").constData()) != 0 &&
               ::rmdir(native(at.vevudu + "/QRVals").constData()) != 0 &&
               ::chmod(native(at.pavisto).constData(), 0777) != 0;
    }));
    // Another account gets nowhere in them.
    EXPECT_TRUE(as(*m_previous, d, [](const Drive& at) {
        return ::access(native(at.kestimo).constData(), X_OK) != 0 &&
               ::access(native(at.pavisto).constData(), X_OK) != 0 &&
               ::access(native(at.vevudu).constData(), X_OK) != 0;
    }));
    EXPECT_TRUE(workFolderEmptied(d)) << leftIn(d);
}

// Root's settings files of a plug-in folder that was root's alone (an administrator's settings for
// the plug-in) stay root's, out of every user's reach: each user gets a copy of their own, which
// their plug-in may change, and the next user gets root's again.
TEST_F(HandOverTest, RootsSettingsFilesReachEveryUserAsACopyOfTheirOwn) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    const auto third = LocalUser::make(QStringLiteral("orvane-other"));
    ASSERT_TRUE(third);
    const QString settings = d.kestimo + "/reader.dat";
    for (const LocalUser* user : std::vector<const LocalUser*>{&*m_previous, &*m_next, &*third}) {
        SCOPED_TRACE(user->name.toStdString());
        handTo(d, *user);
        EXPECT_EQ(statOf(settings).st_uid, user->uid);
        EXPECT_EQ(statOf(settings).st_mode & 07777, 0600u);
        EXPECT_EQ(bytesOf(settings), "root's");
        EXPECT_TRUE(as(*user, d,
                       [](const Drive& at) { return put(at.kestimo + "/reader.dat", "changed by a user"); }));
        EXPECT_EQ(statOf(d.program).st_uid, 0u);
    }
    // The original is root's, where no user can reach it.
    const QString original = d.plugins + "/.orvane-handover/originals/Kestimo/reader.dat";
    EXPECT_EQ(bytesOf(original), "root's");
    EXPECT_EQ(statOf(original).st_uid, 0u);
    EXPECT_TRUE(waitUntil(
        [&] {
            return entriesOf(d.plugins + "/.orvane-handover") ==
                   QStringList{QStringLiteral("originals"), QStringLiteral("records")};
        },
        60000))
        << entriesOf(d.plugins + "/.orvane-handover").join(u' ').toStdString();
}

// A program file of root's that an administrator gave a second name elsewhere stays behind at a
// change of user: the journal names it, why and where it stays, and every later start of it says
// why it is missing, also for later users and in a later process of the service.
TEST_F(HandOverTest, AProgramLeftBehindIsNamedAtTheHandOverAndAtEachStart) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    ASSERT_EQ(
        ::link(native(d.program).constData(), native(m_dir.filePath(QStringLiteral("copy"))).constData()), 0);
    const QByteArray why = "the program file has more than one name";
    const QByteArray missing = "no such program file: it stayed behind at a change of user, as " + why + '\n';
    std::vector<QByteArray> lines;
    journal::setSink([&](const QByteArray& line) { lines.push_back(line); });
    handTo(d, *m_previous);
    EXPECT_EQ(launcher::startFor(sessionOf(*m_previous), d.program, {}), ENOENT);
    handTo(d, *m_next);
    EXPECT_EQ(launcher::startFor(sessionOf(*m_next), d.program, {}), ENOENT);
    journal::setSink({});
    ASSERT_EQ(lines.size(), 3u) << QByteArrayList(lines.begin(), lines.end()).join().toStdString();
    EXPECT_TRUE(lines[0].startsWith("Not passing " + native(d.program) +
                                    " on to orvane-planter's new folder: " + why + "; it stays in " +
                                    native(d.plugins) + "/.orvane-handover/new-"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Cannot start " + native(d.program) + " as orvane-planter: " + missing);
    EXPECT_EQ(lines[2], "Cannot start " + native(d.program) + " as orvane-prog: " + missing);

    // A later process of the service knows it from what the work folder remembers.
    const ChildTask later = ChildTask::of([](const QStringList& a) {
        launcher::addWritableFolder(a[0], launcher::FolderKind::Plugin);
        launcher::Session next;
        next.uid = uid_t(a[1].toUInt());
        next.gid = gid_t(a[2].toUInt());
        next.user = a[3];
        QByteArray seen;
        journal::setSink([&](const QByteArray& line) { seen += line; });
        const QString program = a[0] + QStringLiteral("/Kestimo.exe");
        const int handed = launcher::handOverFolder(a[0], next, {QStringLiteral("Kestimo.exe")});
        const int started = launcher::startFor(next, program, {});
        journal::setSink({});
        return QByteArray::number(handed) + ' ' + QByteArray::number(started) + ' ' + seen;
    });
    ChildProcess process(
        {later}, {d.kestimo, QString::number(m_next->uid), QString::number(m_next->gid), m_next->name});
    EXPECT_EQ(process.report(), "0 2 Cannot start " + native(d.program) + " as orvane-prog: " + missing);
    EXPECT_TRUE(process.wait());
}

// The same user calling again keeps the folder and what is in it, while it lets in root and that
// user alone; where root changed its mode meanwhile, it gets its form back.
TEST_F(HandOverTest, TheSameUserKeepsTheFolder) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    handTo(d, *m_next);
    ASSERT_TRUE(as(*m_next, d, [](const Drive& at) {
        return put(at.kestimo + "/Kestimo.cfg", "port=1001") && put(at.pavisto + "/cap.jpg", "picture");
    }));
    const ino_t plugin = statOf(d.kestimo).st_ino;
    const ino_t exchange = statOf(d.pavisto).st_ino;
    handTo(d, *m_next);
    EXPECT_EQ(statOf(d.kestimo).st_ino, plugin);
    EXPECT_EQ(statOf(d.pavisto).st_ino, exchange);
    EXPECT_EQ(bytesOf(d.kestimo + "/Kestimo.cfg"), "port=1001");
    EXPECT_EQ(bytesOf(d.pavisto + "/cap.jpg"), "picture");

    // A folder that lets in another user too is not that user's alone any more: it is replaced.
    ASSERT_TRUE(shareWith(d.kestimo, {m_next->uid, m_previous->uid}));
    ASSERT_EQ(::chmod(native(d.pavisto).constData(), 0700), 0);
    handTo(d, *m_next);
    EXPECT_NE(statOf(d.kestimo).st_ino, plugin);
    EXPECT_FALSE(exists(d.kestimo + "/Kestimo.cfg"));
    EXPECT_EQ(statOf(d.pavisto).st_ino, exchange);
    EXPECT_EQ(bytesOf(d.pavisto + "/cap.jpg"), "picture");
    for (const QString& f : {d.kestimo, d.pavisto})
        expectFormFor(f, m_next->uid);
}

// The hand-over on the path of a call looks only at root's entries it knows by name: it never
// opens or lists the previous user's folder, however much that user left in it. The old folder
// is removed afterwards by a process of that user's.
TEST_F(HandOverTest, NoCallWalksWhatThePreviousUserLeft) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    handTo(d, *m_previous);
    ASSERT_TRUE(as(*m_previous, d, [](const Drive& at) {
        for (const QString& f : {at.kestimo, at.pavisto, at.vevudu}) {
            for (int i = 0; i < 2000; ++i)
                if (!put(f + QStringLiteral("/f%1").arg(i), "")) return false;
            QString deep = f;
            for (int i = 0; i < 300; ++i) {
                deep += QStringLiteral("/d");
                if (::mkdir(native(deep).constData(), 0700) != 0) return false;
            }
        }
        return true;
    }));
    std::vector<std::unique_ptr<OpenWatch>> watches;
    for (const QString& f : {d.kestimo, d.pavisto, d.vevudu}) {
        watches.push_back(std::make_unique<OpenWatch>(f));
        ASSERT_TRUE(watches.back()->valid()) << "fanotify: " << std::strerror(errno);
    }
    handTo(d, *m_next);
    for (const auto& w : watches)
        for (const pid_t pid : w->pids())
            EXPECT_NE(pid, ::getpid());
    EXPECT_TRUE(workFolderEmptied(d)) << leftIn(d);
}

// The removal of an old folder runs with its previous user's rights, but that user can neither
// signal it (to stop the service through it, to halt it or to keep their folder), nor look into it:
// it holds the folder it empties and nothing else of this process's, and catches no signal.
TEST_F(HandOverTest, TheRemovalOfAnOldFolderIsBeyondItsUsersReach) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    const auto held = heldRemoval(d);
    const pid_t remover = held->wait(kEventWaitMs);
    ASSERT_GT(remover, 0);
    const QString fds = QStringLiteral("/proc/%1/fd").arg(remover);
    const ChildTask signal = ChildTask::of([](const QStringList& a) {
        return ::kill(pid_t(a[0].toInt()), a[1].toInt()) != 0 && errno == EPERM;
    });
    for (const int number : {SIGTERM, SIGINT, SIGSTOP, SIGKILL, SIGCONT, SIGUSR1})
        EXPECT_TRUE(m_previous->run(signal, {QString::number(remover), QString::number(number)})) << number;
    EXPECT_TRUE(m_previous->run(ChildTask::of([](const QStringList& a) {
                                    return ::open(native(a[0]).constData(),
                                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0;
                                }),
                                {fds}));
    EXPECT_EQ(entriesOf(fds), QStringList{QStringLiteral("3")});
    EXPECT_TRUE(QFile::symLinkTarget(fds + "/3").startsWith(d.work() + "/new-"))
        << QFile::symLinkTarget(fds + "/3").toStdString();
    EXPECT_EQ(statusOf(remover, "SigCgt"), "0000000000000000");
    EXPECT_EQ(statusOf(remover, "SigBlk"), "0000000000000000");
    EXPECT_EQ(statusOf(remover, "Uid").simplified().split(' ').value(0), "0");
    held->release();
    EXPECT_TRUE(workFolderEmptied(d)) << leftIn(d);
}

// One user's old folders never wait for another's: while the removal of the first user's folder
// is held up, the second user's old folders go once the third user has come.
TEST_F(HandOverTest, OneUsersOldFoldersNeverWaitForAnothers) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const auto third = LocalUser::make(QStringLiteral("orvane-other"));
    ASSERT_TRUE(third);
    const Drive d = makeDrive();
    const auto held = heldRemoval(d); // a removal that takes its time
    ASSERT_GT(held->wait(kEventWaitMs), 0);
    ASSERT_TRUE(
        as(*m_next, d, [](const Drive& at) { return put(at.pavisto + "/secret.txt", "the next user's"); }));
    handTo(d, *third);
    EXPECT_TRUE(waitUntil([&] { return oldFoldersOf(d.work(), m_next->uid) == 0; })) << leftIn(d);
    EXPECT_EQ(oldFoldersOf(d.work(), m_previous->uid), 2);
    held->release();
    EXPECT_TRUE(workFolderEmptied(d)) << leftIn(d);
}

// A removal whose process cannot be started at first (the machine is out of processes for the
// moment) is tried again: the old folder still goes.
TEST_F(HandOverTest, AnOldFolderGoesAlsoWhenItsRemovalCouldNotStartAtFirst) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    handTo(d, *m_previous);
    ASSERT_TRUE(as(*m_previous, d,
                   [](const Drive& at) { return put(at.pavisto + "/left.txt", "the previous user's"); }));
    // The next user's call, in a process of its own whose first start of a process is refused. It
    // stays (it is never destroyed) as the process ends.
    const ChildTask handOver = ChildTask::of([](const QStringList& a) {
        auto* refused = new FirstForkRefused;
        if (!refused->valid()) return QByteArray("no seccomp filter: ") + std::strerror(errno);
        launcher::addWritableFolder(a[0]);
        launcher::Session next;
        next.user = a[2];
        next.uid = uid_t(a[3].toUInt());
        next.gid = gid_t(a[4].toUInt());
        if (launcher::handOverFolder(a[0], next) != 0) return QByteArray("not handed over");
        // Waits for what it tests: the old folder's end.
        for (int waited = 0; entriesOf(a[1]) != QStringList{QStringLiteral("records")} && waited < 60000;
             waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return QByteArray(entriesOf(a[1]) == QStringList{QStringLiteral("records")} ? "removed" : "left") +
               " after " + QByteArray::number(refused->refused()) + " refused start";
    });
    ChildProcess process({handOver}, {d.pavisto, d.work(), m_next->name, QString::number(m_next->uid),
                                      QString::number(m_next->gid)});
    EXPECT_EQ(process.report(), "removed after 1 refused start") << leftIn(d);
    EXPECT_TRUE(process.wait());
}

// The old folder is removed as its user, never as root: what that user may not remove stays,
// where only root can reach it, and nothing outside it is touched.
TEST_F(HandOverTest, TheOldFolderIsRemovedAsItsUser) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const auto other = LocalUser::make(QStringLiteral("orvane-other"));
    ASSERT_TRUE(other);
    const Drive d = makeDrive();
    QTemporaryDir outside(QStringLiteral("/tmp/handover-outside-XXXXXX"));
    writeFile(outside.filePath("root.txt"), "root's");
    handTo(d, *m_previous);
    // Another account's folder, with a file, in a folder of the previous user's that they then move
    // into theirs: the previous user may neither empty nor move it.
    QTemporaryDir staging(QStringLiteral("/tmp/handover-staging-XXXXXX"));
    ::chmod(native(staging.path()).constData(), 0777);
    const QString open = staging.filePath(QStringLiteral("open"));
    ASSERT_TRUE(as(*m_previous, d,
                   [](const Drive&, const QStringList& more) {
                       return ::mkdir(native(more[0]).constData(), 0777) == 0 &&
                              ::chmod(native(more[0]).constData(), 0777) == 0;
                   },
                   {open}));
    ASSERT_TRUE(as(*other, d,
                   [](const Drive&, const QStringList& more) {
                       return ::mkdir(native(more[0] + "/theirs").constData(), 0755) == 0 &&
                              put(more[0] + "/theirs/theirs.txt", "another account's");
                   },
                   {open}));
    ASSERT_TRUE(as(*m_previous, d,
                   [](const Drive& at, const QStringList& more) {
                       return ::symlink(native(more[1] + "/root.txt").constData(),
                                        native(at.pavisto + "/link").constData()) == 0 &&
                              ::symlink(native(more[1]).constData(),
                                        native(at.pavisto + "/folder-link").constData()) == 0 &&
                              ::rename(native(more[0]).constData(),
                                       native(at.pavisto + "/open").constData()) == 0;
                   },
                   {open, outside.path()}));
    handTo(d, *m_next);

    // The old folder stays with what its user could not remove, and nothing else.
    auto oldFolder = [&] { return d.work() + u'/' + entriesOf(d.work()).filter("new-").value(0); };
    EXPECT_TRUE(waitUntil(
        [&] {
            return entriesOf(d.work()).size() == 2 &&
                   entriesOf(oldFolder()) == QStringList{QStringLiteral("open")} &&
                   entriesOf(oldFolder() + "/open") == QStringList{QStringLiteral("theirs")};
        },
        60000))
        << entriesOf(d.work()).join(u' ').toStdString() << " / "
        << entriesOf(oldFolder()).join(u' ').toStdString();
    EXPECT_EQ(bytesOf(oldFolder() + "/open/theirs/theirs.txt"), "another account's");
    EXPECT_EQ(bytesOf(outside.filePath("root.txt")), "root's");
    const struct stat work = statOf(d.work());
    EXPECT_EQ(work.st_uid, 0u);
    EXPECT_EQ(work.st_mode & 07777, 0700u);
    EXPECT_TRUE(
        as(*other, d, [](const Drive& at) { return ::access(native(at.work()).constData(), X_OK) != 0; }));
}

// A file system mounted on a plug-in folder (a user's FUSE mount, say) is not used: no hand-over,
// no mailbox, no program started from it; the journal says why.
TEST_F(HandOverTest, AFolderWithAFileSystemMountedOnItIsNotUsed) {
    // The mount is this process's alone.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    handTo(d, *m_previous);
    if (::mount("tmpfs", native(d.kestimo).constData(), "tmpfs", 0, "size=1m,mode=0777") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native(d.kestimo)};
    QFile::copy(QStringLiteral(PROBE_PATH), d.program);
    ::chmod(native(d.program).constData(), 0755);

    std::vector<QByteArray> lines;
    journal::setSink([&](const QByteArray& line) { lines.push_back(line); });
    EXPECT_EQ(launcher::handOverFolder(d.kestimo, sessionOf(*m_next), {QStringLiteral("Kestimo.exe")}),
              EXDEV);
    EXPECT_EQ(launcher::checkFolder(d.kestimo), EXDEV);
    const QString out = m_dir.filePath(QStringLiteral("mounted.txt"));
    EXPECT_EQ(launcher::startAs(d.program, {out}, sessionOf(*m_next)), EXDEV);
    journal::setSink({});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "Not handing " + native(d.kestimo) + " to orvane-prog: another file system is mounted on it\n");
    EXPECT_FALSE(exists(out));
}

// The service's own work folder can never be named, started from or handed over.
TEST_F(HandOverTest, TheWorkFolderIsTheServicesAlone) {
    ::chmod(native(m_dir.path()).constData(), 0755);
    const Drive d = makeDrive();
    handTo(d, *m_next);
    EXPECT_TRUE(launcher::isWorkFolderName(QStringLiteral(".orvane-handover")));
    const QString inside = d.work() + QStringLiteral("/plugin");
    launcher::addWritableFolder(inside);
    EXPECT_FALSE(launcher::writableFolders().contains(inside));
    ASSERT_TRUE(QDir().mkpath(inside));
    QFile::copy(QStringLiteral(PROBE_PATH), inside + "/probe");
    ::chmod(native(inside + "/probe").constData(), 0755);
    EXPECT_EQ(launcher::startAs(inside + "/probe", {}, sessionOf(*m_next)), EPERM);
}

} // namespace
