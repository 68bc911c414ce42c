#include "launcher.h"

#include "journal.h"
#include "started.h"
#include "userfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

// Why the last startAs of this thread refused a program file that it could open, for the
// journal; where it was not refused, the errno says why.
enum class Refusal { None, UntrustedFile, SecondName, NoAccount, WorkFolder, OtherFileSystem };
thread_local Refusal t_refusal = Refusal::None;

int refuse(Refusal why, int error = EPERM) {
    t_refusal = why;
    return error;
}

QString programUserName() {
    const QString configured = qEnvironmentVariable("ORVANE_PROGRAM_USER");
    return configured.isEmpty() ? QStringLiteral("orvane") : configured;
}

// Why a program could not be started, for the journal.
QString startFailureReason(const QString& program, int error) {
    switch (t_refusal) {
    case Refusal::UntrustedFile:
        return QStringLiteral("the program file must be root's and writable by no one else");
    case Refusal::SecondName:
        return QStringLiteral("the program file has more than one name");
    case Refusal::NoAccount:
        return QStringLiteral("no graphical session is active and the program account \"%1\" does not exist")
            .arg(programUserName());
    case Refusal::WorkFolder:
        return QStringLiteral("it lies in the service's own work folder");
    case Refusal::OtherFileSystem:
        return QStringLiteral("another file system is mounted on its folder");
    case Refusal::None:
        break;
    }
    if (error == ENOENT) {
        const QString left = whyProgramLeftBehind(program);
        return left.isEmpty() ? QStringLiteral("no such program file")
                              : QStringLiteral("no such program file: ") + left;
    }
    if (error == ELOOP) return QStringLiteral("its path leads through a symbolic link");
    if (error == EACCES) return QStringLiteral("not an executable file");
    return QString::fromLocal8Bit(std::strerror(error));
}

// The journal line for a program that could not be started: which program, as whom, and why.
// The program's name is a page's, so the line is counted with those of the same reason and
// account, whatever program they name: a page that varies its names cannot flood the journal.
void journalStartFailure(const QString& program, const std::optional<Session>& account, int error) {
    const QString who = account ? QStringLiteral(" as ") + account->user : QString();
    const QString why = startFailureReason(program, error);
    journal::lineOfKind(QStringLiteral("Cannot start a program%1: %2").arg(who, why),
                        QStringLiteral("Cannot start %1%2: %3").arg(program, who, why));
}

// True when the program file lies on the file system of its folder's parent folder: no file system
// mounted on its folder (a user's, say, over a plug-in's folder) can put a program there.
bool onParentsFileSystem(const QString& program, const struct stat& file) {
    const QString folder = QFileInfo(program).absolutePath();
    const int parentFd = userfs::openPath(userfs::folderOf(folder));
    struct stat parent {};
    const bool same = parentFd >= 0 && ::fstat(parentFd, &parent) == 0 && parent.st_dev == file.st_dev;
    if (parentFd >= 0) ::close(parentFd);
    return same;
}

// ---- the session -------------------------------------------------------------------------

QString loginctlProgram() {
    const QString configured = qEnvironmentVariable("ORVANE_LOGINCTL");
    return configured.isEmpty() ? QStringLiteral("loginctl") : configured;
}

std::optional<QString> runLoginctl(const QStringList& arguments) {
    const CommandResult result = run(loginctlProgram(), arguments, 5000);
    if (result.exitCode != 0) return std::nullopt;
    return QString::fromUtf8(result.output);
}

QHash<QString, QString> properties(const QString& text) {
    QHash<QString, QString> values;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0) values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

QHash<QString, QString> environmentOf(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    QHash<QString, QString> values;
    if (!file.open(QIODevice::ReadOnly)) return values;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLocal8Bit(entry.left(eq)), QString::fromLocal8Bit(entry.mid(eq + 1)));
    }
    return values;
}

// True when the Wayland display that the environment names is a socket now: a process left
// from an ended session names one that is gone.
bool waylandSocketThere(const QHash<QString, QString>& env) {
    const QString name = env.value(QStringLiteral("WAYLAND_DISPLAY"));
    const QString path =
        name.startsWith(u'/') ? name : env.value(QStringLiteral("XDG_RUNTIME_DIR")) + u'/' + name;
    struct stat st {};
    return !name.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// How well a process's environment tells the display variables of a session, 0 when it tells
// nothing of it. An X session's processes are the user's on its display; the first that names an
// X authority file is the best witness. A Wayland session's are the user's that name a Wayland
// display that is there (and, when logind names an X display, that one); the best witness also
// names its Xwayland's display and an X authority file. A process on logind's X display that names
// no Wayland display still tells that display's X authority.
int witnessRank(const QHash<QString, QString>& env, const QString& display, bool wayland) {
    const QString x = env.value(QStringLiteral("DISPLAY"));
    const bool authority = env.contains(QStringLiteral("XAUTHORITY"));
    if (!wayland) return x != display ? 0 : authority ? 2 : 1;
    if (!display.isEmpty() && x != display) return 0;
    if (!waylandSocketThere(env)) return display.isEmpty() ? 0 : 1;
    return 2 + (x.isEmpty() ? 0 : 2) + (authority ? 1 : 0);
}

// The session's own processes carry its display variables: those of the best witness
// (witnessRank) among the user's processes; none when no process tells them.
QHash<QString, QString> sessionEnvironment(uid_t uid, const QString& display, bool wayland) {
    const int bestPossible = wayland ? 5 : 2;
    QHash<QString, QString> best;
    int bestRank = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        struct stat st {};
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0 ||
            st.st_uid != uid)
            continue;
        QHash<QString, QString> env = environmentOf(pid);
        const int rank = witnessRank(env, display, wayland);
        if (rank <= bestRank) continue;
        if (rank == bestPossible) return env;
        best = std::move(env);
        bestRank = rank;
    }
    return best;
}

QString existingFile(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

// The account's user, group and home from the password database; none for root.
std::optional<Session> accountOf(const passwd* found) {
    if (!found || found->pw_uid == 0) return std::nullopt;
    Session s;
    s.uid = found->pw_uid;
    s.gid = found->pw_gid;
    s.user = QString::fromLocal8Bit(found->pw_name);
    s.home = QString::fromLocal8Bit(found->pw_dir);
    return s;
}

// The display a Wayland compositor serves by default, in the user's runtime folder, when a socket
// of the user's stands there: the session's processes may not show theirs (the compositor
// started, its clients not yet).
QString defaultWaylandDisplay(const QString& runtimeDir, uid_t uid) {
    if (runtimeDir.isEmpty()) return {};
    const QString name = QStringLiteral("wayland-0");
    struct stat st {};
    if (::lstat(QFile::encodeName(runtimeDir + u'/' + name).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != uid)
        return {};
    return name;
}

std::optional<Session> sessionOf(const QHash<QString, QString>& p) {
    const QString type = p.value(QStringLiteral("Type"));
    if (p.value(QStringLiteral("Active")) != QLatin1String("yes")) return std::nullopt;
    const bool wayland = type == QLatin1String("wayland");
    if (type != QLatin1String("x11") && !wayland) return std::nullopt;
    // A Wayland session is graphical whether or not logind names an X display: its Xwayland, when
    // it has one, may start after the session, and only the session's processes then name it.
    if (!wayland && p.value(QStringLiteral("Display")).isEmpty()) return std::nullopt;
    bool ok = false;
    const uint uid = p.value(QStringLiteral("User")).toUInt(&ok);
    if (!ok || uid == 0) return std::nullopt;

    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0)
        return std::nullopt;
    std::optional<Session> account = accountOf(found);
    if (!account) return std::nullopt;
    Session& s = *account;
    s.display = p.value(QStringLiteral("Display"));

    const QHash<QString, QString> env = sessionEnvironment(s.uid, s.display, wayland);
    if (s.display.isEmpty()) s.display = env.value(QStringLiteral("DISPLAY"));
    const QString runtime = QStringLiteral("/run/user/%1").arg(uid);
    s.runtimeDir = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (s.runtimeDir.isEmpty() && QFileInfo(runtime).isDir()) s.runtimeDir = runtime;
    s.xauthority = existingFile(env.value(QStringLiteral("XAUTHORITY")));
    if (s.xauthority.isEmpty() && !s.display.isEmpty()) {
        s.xauthority = existingFile(s.home + QStringLiteral("/.Xauthority"));
        if (s.xauthority.isEmpty() && !s.runtimeDir.isEmpty())
            s.xauthority = existingFile(s.runtimeDir + QStringLiteral("/gdm/Xauthority"));
    }
    s.dbusAddress = env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (s.dbusAddress.isEmpty() && !s.runtimeDir.isEmpty() &&
        QFileInfo::exists(s.runtimeDir + QStringLiteral("/bus")))
        s.dbusAddress = QStringLiteral("unix:path=") + s.runtimeDir + QStringLiteral("/bus");
    if (wayland) {
        s.waylandDisplay = env.value(QStringLiteral("WAYLAND_DISPLAY"));
        if (s.waylandDisplay.isEmpty()) s.waylandDisplay = defaultWaylandDisplay(s.runtimeDir, s.uid);
    }
    return account;
}

// ---- the service manager's variables -------------------------------------------------------

// What the service manager tells the service alone: where to report (NOTIFY_SOCKET), its watchdog,
// the sockets it handed over, its ids and its log stream. A child that inherits them reports or
// takes sockets in the service's name; a systemd tool that fails, for one, writes its error to
// NOTIFY_SOCKET, and once no one reads that socket any more each such write blocks the tool.
bool managerVariable(const QString& name) {
    static const QStringList kNames = {
        QStringLiteral("NOTIFY_SOCKET"),
        QStringLiteral("WATCHDOG_PID"),
        QStringLiteral("WATCHDOG_USEC"),
        QStringLiteral("LISTEN_FDS"),
        QStringLiteral("LISTEN_PID"),
        QStringLiteral("LISTEN_FDNAMES"),
        QStringLiteral("INVOCATION_ID"),
        QStringLiteral("JOURNAL_STREAM"),
        QStringLiteral("MANAGERPID"),
        QStringLiteral("SYSTEMD_EXEC_PID"),
        QStringLiteral("MAINPID"),
        QStringLiteral("FDSTORE"),
        QStringLiteral("MEMORY_PRESSURE_WATCH"),
        QStringLiteral("MEMORY_PRESSURE_WRITE"),
    };
    return kNames.contains(name);
}

// ---- starting ----------------------------------------------------------------------------

// What a program gets of this process's environment, whoever it runs as.
bool passedOn(const QString& name) {
    static const QStringList kNames = {
        QStringLiteral("PATH"),
        QStringLiteral("LANG"),
        QStringLiteral("LANGUAGE"),
        QStringLiteral("TZ"),
        QStringLiteral("SANE_CONFIG_DIR"),
    };
    return kNames.contains(name) || name.startsWith(QLatin1String("LC_")) ||
           name.startsWith(QLatin1String("ORVANE_"));
}

// The variables that say whose program it is and where its display is.
const char* const kSessionVariables[] = {
    "HOME",
    "USER",
    "LOGNAME",
    "DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "DBUS_SESSION_BUS_ADDRESS",
    "WAYLAND_DISPLAY",
};

std::vector<QByteArray> environmentFor(const std::optional<Session>& account) {
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const QString& name : own.keys())
        if (passedOn(name)) env.insert(name, own.value(name));
    if (account) {
        auto set = [&](const char* name, const QString& value) {
            if (!value.isEmpty()) env.insert(QLatin1String(name), value);
        };
        set("HOME", account->home);
        set("USER", account->user);
        set("LOGNAME", account->user);
        set("DISPLAY", account->display);
        set("XAUTHORITY", account->xauthority);
        set("XDG_RUNTIME_DIR", account->runtimeDir);
        set("DBUS_SESSION_BUS_ADDRESS", account->dbusAddress);
        set("WAYLAND_DISPLAY", account->waylandDisplay);
    } else {
        for (const char* name : kSessionVariables)
            if (own.contains(QLatin1String(name)))
                env.insert(QLatin1String(name), own.value(QLatin1String(name)));
    }
    std::vector<QByteArray> out;
    for (const QString& entry : env.toStringList())
        out.push_back(entry.toLocal8Bit());
    return out;
}

// The umask of a login on this machine: UMASK of /etc/login.defs, else Debian's default.
mode_t loginUmask() {
    QFile defs(QStringLiteral("/etc/login.defs"));
    if (defs.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : defs.readAll().split('\n')) {
            const QList<QByteArray> words = raw.simplified().split(' ');
            if (words.size() < 2 || words[0] != "UMASK") continue;
            bool ok = false;
            const uint mask = words[1].toUInt(&ok, 8);
            if (ok && mask <= 0777) return mode_t(mask);
        }
    }
    return 022;
}

std::vector<char*> pointersTo(std::vector<QByteArray>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (QByteArray& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here to the exec: the parent has other threads.
[[noreturn]] void failChild(int pipeFd, int error) {
    (void)!::write(pipeFd, &error, sizeof error);
    ::_exit(127);
}

void markDescriptorsCloseOnExec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const int top = limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;
    for (int fd = 3; fd < top; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The name of the file open at `fd`, when that name is sure to lead to that very file until the
// program runs: on the way from "/" to it there is no link and no folder in which anyone but
// root and the program's user (`runner`) could put another file in its place (a folder others may
// write counts only with its sticky bit and the next step root's or the runner's). Empty
// otherwise. Call it once the folders have been handed over: the previous owner of a folder could
// still swap the file before.
QByteArray stableName(int fd, uid_t runner) {
    char name[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), name, sizeof name);
    if (n <= 1 || n >= ssize_t(sizeof name) || name[0] != '/') return {};
    const QByteArray path(name, n);
    struct stat file {};
    if (::fstat(fd, &file) != 0) return {};
    auto trusted = [runner](const struct stat& st) { return st.st_uid == 0 || st.st_uid == runner; };

    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat folder {};
    const QList<QByteArray> parts = path.split('/');
    bool stable = current >= 0 && ::fstat(current, &folder) == 0;
    for (qsizetype i = 0; stable && i < parts.size(); ++i) {
        if (parts[i].isEmpty()) continue;
        const int next = ::openat(current, parts[i].constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        stable = next >= 0 && ::fstat(next, &st) == 0 && !S_ISLNK(st.st_mode) && trusted(folder) &&
                 ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || ((folder.st_mode & S_ISVTX) && trusted(st)));
        ::close(current);
        current = next;
        folder = st;
    }
    if (current >= 0) ::close(current);
    if (!stable || folder.st_dev != file.st_dev || folder.st_ino != file.st_ino) return {};
    return path;
}

// Reads until `size` bytes have come or the other end has closed (or fails); how many came.
size_t readUpTo(int fd, void* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(into) + got, size - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

struct ChildPlan {
    int programFd; // O_PATH, close-on-exec
    bool script;   // starts with "#!"
    // A script's stableName; without one its interpreter reads it through /proc/self/fd.
    const char* scriptName;
    char* const* argv;
    char* const* envp;
    const char* folder;
    const Session* account;
    const std::vector<gid_t>* groups;
    mode_t umask;
    int pipeFd;
};

[[noreturn]] void runChild(const ChildPlan& plan) {
    if (plan.account) {
        if (::setgroups(plan.groups->size(), plan.groups->data()) != 0) failChild(plan.pipeFd, errno);
        if (::setgid(plan.account->gid) != 0) failChild(plan.pipeFd, errno);
        if (::setuid(plan.account->uid) != 0) failChild(plan.pipeFd, errno);
    }
    if (::getuid() == 0 || ::geteuid() == 0) failChild(plan.pipeFd, EPERM);
    (void)!::chdir(plan.folder);
    ::umask(plan.umask);
    const int nul = ::open("/dev/null", O_RDWR);
    if (nul < 0) failChild(plan.pipeFd, errno);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fd != nul && ::dup2(nul, fd) < 0) failChild(plan.pipeFd, errno);
    if (nul > STDERR_FILENO) ::close(nul);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers reset on exec by themselves; ignored signals (SIGPIPE in a server) would not.
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL);
    markDescriptorsCloseOnExec();
    // By its name a script sees where it lies ($0); a user who may not reach it there still has
    // it started through the descriptor.
    if (plan.scriptName) ::execve(plan.scriptName, plan.argv, plan.envp);
    if (plan.script) ::fcntl(plan.programFd, F_SETFD, 0);
    ::fexecve(plan.programFd, plan.argv, plan.envp);
    failChild(plan.pipeFd, errno);
}

} // namespace

QStringList splitArguments(const QString& parameters) {
    if (parameters.isEmpty()) return {};
    return parameters.split(u' ', Qt::KeepEmptyParts);
}

std::optional<Session> graphicalSession() {
    if (::geteuid() != 0) return std::nullopt;
    const auto list = runLoginctl(
        {QStringLiteral("list-sessions"), QStringLiteral("--no-legend"), QStringLiteral("--no-pager")});
    if (!list) return std::nullopt;
    for (const QString& line : list->split(u'\n', Qt::SkipEmptyParts)) {
        const QString id = line.simplified().section(u' ', 0, 0);
        if (id.isEmpty()) continue;
        const auto shown =
            runLoginctl({QStringLiteral("show-session"), id, QStringLiteral("--no-pager"),
                         QStringLiteral("--property=Name"), QStringLiteral("--property=User"),
                         QStringLiteral("--property=Type"), QStringLiteral("--property=Active"),
                         QStringLiteral("--property=Display")});
        if (!shown) continue;
        if (auto session = sessionOf(properties(*shown))) return session;
    }
    return std::nullopt;
}

std::optional<Session> programAccount() {
    const QByteArray name = programUserName().toLocal8Bit();
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.constData(), &pw, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
    return accountOf(found);
}

std::optional<Session> accountForStart() {
    if (::geteuid() != 0) return std::nullopt;
    std::optional<Session> account = graphicalSession();
    return account ? account : programAccount();
}

int start(const QString& program, const QString& parameters, Started* started) {
    return startFor(accountForStart(), program, parameters, started);
}

int startFor(const std::optional<Session>& account, const QString& program, const QString& parameters,
             Started* started) {
    // Without an account, root's start is refused by startAs, after the program file was looked
    // at: a missing program is reported as such.
    const int error = startAs(program, splitArguments(parameters), account, started);
    if (error != 0) journalStartFailure(program, account, error);
    return error;
}

int startAs(const QString& program, const QStringList& arguments, const std::optional<Session>& account,
            Started* started) {
    t_refusal = Refusal::None;
    if (program.isEmpty()) return ENOENT;
    for (const QString& part : program.split(u'/'))
        if (isWorkFolderName(part)) return refuse(Refusal::WorkFolder);
    // The file is decided on once, here, and that very file is started: a name swapped after the
    // check starts nothing else.
    const int programFd = userfs::openPath(program);
    if (programFd < 0) return errno;
    struct ProgramFd {
        int fd;
        ~ProgramFd() { ::close(fd); }
    } held{programFd};
    struct stat st {};
    if (::fstat(programFd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    if (!onParentsFileSystem(program, st)) return refuse(Refusal::OtherFileSystem, EXDEV);
    const bool trustedOwner = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (!trustedOwner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(Refusal::UntrustedFile);
    // A plug-in's program passes from folder to folder by its one name; a second name would stay
    // behind in an old folder.
    if (st.st_nlink != 1) return refuse(Refusal::SecondName, EMLINK);
    if (!account && ::geteuid() == 0) return refuse(Refusal::NoAccount);
    bool script = false;
    const int readable = ::open(QStringLiteral("/proc/self/fd/%1").arg(programFd).toLatin1().constData(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readable >= 0) {
        char start[2] = {};
        script = ::pread(readable, start, 2, 0) == 2 && start[0] == '#' && start[1] == '!';
        ::close(readable);
    }

    std::vector<QByteArray> argTexts{QFile::encodeName(program)};
    for (const QString& a : arguments)
        argTexts.push_back(a.toLocal8Bit());
    std::vector<QByteArray> envTexts = environmentFor(account);
    std::vector<char*> argv = pointersTo(argTexts);
    std::vector<char*> envp = pointersTo(envTexts);
    const QByteArray folder = QFile::encodeName(QFileInfo(program).absolutePath());

    std::vector<gid_t> groups;
    if (account) {
        if (::geteuid() != 0) return EPERM;
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        const QByteArray user = account->user.toLocal8Bit();
        if (::getgrouplist(user.constData(), account->gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            ::getgrouplist(user.constData(), account->gid, groups.data(), &count);
        }
        groups.resize(static_cast<size_t>(std::max(count, 0)));
        if (groups.empty()) groups.push_back(account->gid);
        // A program whose own folder could not be handed over does not start there.
        if (const int error = handOverFolder(QFileInfo(program).absolutePath(), *account)) return error;
        handOverFolders(*account);
    }

    const QByteArray scriptName =
        script ? stableName(programFd, account ? account->uid : ::geteuid()) : QByteArray();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    // The middle process sends the program's process id over `link` and stays until this
    // process has taken its watch on the program.
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    const ChildPlan plan{programFd,
                         script,
                         scriptName.isEmpty() ? nullptr : scriptName.constData(),
                         argv.data(),
                         envp.data(),
                         folder.constData(),
                         account ? &*account : nullptr,
                         &groups,
                         loginUmask(),
                         fds[1]};

    // Two forks: the middle process ends at once and is reaped here, so the program becomes
    // the child of the system's reaper and never waits as a zombie of this process.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        for (const int fd : {fds[0], fds[1], link[0], link[1]})
            ::close(fd);
        return error;
    }
    if (middle == 0) {
        ::close(fds[0]);
        ::close(link[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) failChild(fds[1], errno);
        if (child > 0) {
            // While this process has not ended, an ended program stays its zombie: its process
            // id cannot pass to another process before the watch is taken.
            (void)!::write(link[1], &child, sizeof child);
            char none;
            while (::read(link[1], &none, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        runChild(plan);
    }
    ::close(fds[1]);
    ::close(link[1]);
    pid_t child = 0;
    std::shared_ptr<const Started::Watch> watch;
    if (readUpTo(link[0], &child, sizeof child) == sizeof child && child > 0) {
        auto made = std::make_shared<Started::Watch>(child, middle);
        made->uid = account ? account->uid : ::geteuid();
        if (account) made->user = account->user;
        made->device = st.st_dev;
        made->inode = st.st_ino;
        made->program = program;
        watch = std::move(made);
    }
    ::close(link[0]); // the middle process ends
    // The pipe closes on a successful exec; a failed step sends its errno first.
    int error = 0;
    const size_t got = readUpTo(fds[0], &error, sizeof error);
    ::close(fds[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != 0) return error != 0 ? error : EIO;
    if (watch) {
        keepWatch(watch);
        if (started) *started = Started(std::move(watch));
    }
    return 0;
}

CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) {
    CommandResult result;
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return result;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (managerVariable(name)) env.remove(name);
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) return result;
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

} // namespace launcher
