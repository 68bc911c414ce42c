#include "launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace launcher {
namespace {

QMutex g_foldersMutex;
QStringList g_folders;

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

// The session's own processes carry its display variables; the first one of the user on the
// same display that names an X authority file is the best witness.
QHash<QString, QString> sessionEnvironment(uid_t uid, const QString& display) {
    QHash<QString, QString> best;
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
        if (env.value(QStringLiteral("DISPLAY")) != display) continue;
        if (env.contains(QStringLiteral("XAUTHORITY"))) return env;
        if (best.isEmpty()) best = std::move(env);
    }
    return best;
}

QString existingFile(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

std::optional<Session> sessionOf(const QHash<QString, QString>& p) {
    const QString type = p.value(QStringLiteral("Type"));
    if (p.value(QStringLiteral("Active")) != QLatin1String("yes")) return std::nullopt;
    if (type != QLatin1String("x11") && type != QLatin1String("wayland")) return std::nullopt;
    if (p.value(QStringLiteral("Display")).isEmpty()) return std::nullopt;
    bool ok = false;
    const uint uid = p.value(QStringLiteral("User")).toUInt(&ok);
    if (!ok || uid == 0) return std::nullopt;

    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;

    Session s;
    s.uid = found->pw_uid;
    s.gid = found->pw_gid;
    s.user = QString::fromLocal8Bit(found->pw_name);
    s.home = QString::fromLocal8Bit(found->pw_dir);
    s.display = p.value(QStringLiteral("Display"));

    const QHash<QString, QString> env = sessionEnvironment(s.uid, s.display);
    const QString runtime = QStringLiteral("/run/user/%1").arg(uid);
    s.runtimeDir = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (s.runtimeDir.isEmpty() && QFileInfo(runtime).isDir()) s.runtimeDir = runtime;
    s.xauthority = existingFile(env.value(QStringLiteral("XAUTHORITY")));
    if (s.xauthority.isEmpty()) s.xauthority = existingFile(s.home + QStringLiteral("/.Xauthority"));
    if (s.xauthority.isEmpty() && !s.runtimeDir.isEmpty())
        s.xauthority = existingFile(s.runtimeDir + QStringLiteral("/gdm/Xauthority"));
    s.dbusAddress = env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (s.dbusAddress.isEmpty() && !s.runtimeDir.isEmpty() &&
        QFileInfo::exists(s.runtimeDir + QStringLiteral("/bus")))
        s.dbusAddress = QStringLiteral("unix:path=") + s.runtimeDir + QStringLiteral("/bus");
    if (type == QLatin1String("wayland")) s.waylandDisplay = env.value(QStringLiteral("WAYLAND_DISPLAY"));
    return s;
}

// ---- handing folders over ----------------------------------------------------------------

// Works on descriptors opened without following links, so a link planted in the folder (which
// its user may write) never hands over anything outside it.
void handOver(const QString& folder, uid_t uid, gid_t gid) {
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    if (::fchown(dir, uid, gid) != 0) {
        ::close(dir);
        return;
    }
    const int listFd = ::dup(dir);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list && listFd >= 0) ::close(listFd);
    while (list) {
        const dirent* entry = ::readdir(list);
        if (!entry) break;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A second name could be a hard link to a file elsewhere that must stay where it is.
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
        if (st.st_uid == uid && st.st_gid == gid) continue;
        (void)::fchownat(dir, entry->d_name, uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    if (list) ::closedir(list);
    ::close(dir);
}

// ---- starting ----------------------------------------------------------------------------

const QStringList kServiceManagerVariables = {
    QStringLiteral("NOTIFY_SOCKET"), QStringLiteral("WATCHDOG_PID"),   QStringLiteral("WATCHDOG_USEC"),
    QStringLiteral("LISTEN_PID"),    QStringLiteral("LISTEN_FDS"),     QStringLiteral("LISTEN_FDNAMES"),
    QStringLiteral("MAINPID"),       QStringLiteral("MANAGERPID"),     QStringLiteral("SYSTEMD_EXEC_PID"),
    QStringLiteral("INVOCATION_ID"), QStringLiteral("JOURNAL_STREAM"),
};

const QStringList kSessionVariables = {
    QStringLiteral("HOME"),
    QStringLiteral("USER"),
    QStringLiteral("LOGNAME"),
    QStringLiteral("SHELL"),
    QStringLiteral("MAIL"),
    QStringLiteral("DISPLAY"),
    QStringLiteral("XAUTHORITY"),
    QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
};

std::vector<QByteArray> environmentFor(const std::optional<Session>& session) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : kServiceManagerVariables)
        env.remove(name);
    if (session) {
        for (const QString& name : kSessionVariables)
            env.remove(name);
        for (const QString& name : env.keys())
            if (name.startsWith(QLatin1String("XDG_"))) env.remove(name);
        auto set = [&](const char* name, const QString& value) {
            if (!value.isEmpty()) env.insert(QLatin1String(name), value);
        };
        set("HOME", session->home);
        set("USER", session->user);
        set("LOGNAME", session->user);
        set("DISPLAY", session->display);
        set("XAUTHORITY", session->xauthority);
        set("XDG_RUNTIME_DIR", session->runtimeDir);
        set("DBUS_SESSION_BUS_ADDRESS", session->dbusAddress);
        set("WAYLAND_DISPLAY", session->waylandDisplay);
    }
    std::vector<QByteArray> out;
    for (const QString& entry : env.toStringList())
        out.push_back(entry.toLocal8Bit());
    return out;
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

struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* folder;
    const Session* session;
    const std::vector<gid_t>* groups;
    int pipeFd;
};

[[noreturn]] void runChild(const ChildPlan& plan) {
    if (plan.session) {
        if (::setgroups(plan.groups->size(), plan.groups->data()) != 0) failChild(plan.pipeFd, errno);
        if (::setgid(plan.session->gid) != 0) failChild(plan.pipeFd, errno);
        if (::setuid(plan.session->uid) != 0) failChild(plan.pipeFd, errno);
    }
    (void)!::chdir(plan.folder);
    const int nul = ::open("/dev/null", O_RDONLY);
    if (nul >= 0) {
        ::dup2(nul, STDIN_FILENO);
        if (nul != STDIN_FILENO) ::close(nul);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers reset on exec by themselves; ignored signals (SIGPIPE in a server) would not.
    for (int s = 1; s < NSIG; ++s)
        ::signal(s, SIG_DFL);
    markDescriptorsCloseOnExec();
    ::execve(plan.path, plan.argv, plan.envp);
    failChild(plan.pipeFd, errno);
}

} // namespace

void addWritableFolder(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QMutexLocker lock(&g_foldersMutex);
    if (!g_folders.contains(clean)) g_folders.append(clean);
}

QStringList writableFolders() {
    QMutexLocker lock(&g_foldersMutex);
    return g_folders;
}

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

int start(const QString& program, const QString& parameters) {
    return startAs(program, splitArguments(parameters), graphicalSession());
}

int startAs(const QString& program, const QStringList& arguments, const std::optional<Session>& session) {
    if (program.isEmpty()) return ENOENT;
    std::vector<QByteArray> argTexts{QFile::encodeName(program)};
    for (const QString& a : arguments)
        argTexts.push_back(a.toLocal8Bit());
    std::vector<QByteArray> envTexts = environmentFor(session);
    std::vector<char*> argv = pointersTo(argTexts);
    std::vector<char*> envp = pointersTo(envTexts);
    const QByteArray folder = QFile::encodeName(QFileInfo(program).absolutePath());

    std::vector<gid_t> groups;
    if (session) {
        if (::geteuid() != 0) return EPERM;
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        const QByteArray user = session->user.toLocal8Bit();
        if (::getgrouplist(user.constData(), session->gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            ::getgrouplist(user.constData(), session->gid, groups.data(), &count);
        }
        groups.resize(static_cast<size_t>(std::max(count, 0)));
        if (groups.empty()) groups.push_back(session->gid);
        for (const QString& f : writableFolders())
            handOver(f, session->uid, session->gid);
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    const ChildPlan plan{argTexts.front().constData(),  argv.data(), envp.data(), folder.constData(),
                         session ? &*session : nullptr, &groups,     fds[1]};

    // Two forks: the middle process ends at once and is reaped here, so the program becomes
    // the child of the system's reaper and never waits as a zombie of this process.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    if (middle == 0) {
        ::close(fds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) failChild(fds[1], errno);
        if (child > 0) ::_exit(0);
        runChild(plan);
    }
    ::close(fds[1]);
    // The pipe closes on a successful exec; a failed step sends its errno first.
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got == 0) return 0;
    return error != 0 ? error : EIO;
}

CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) {
    CommandResult result;
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return result;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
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
