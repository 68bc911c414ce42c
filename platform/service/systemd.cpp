// The manager side on systemd: units written by us, everything else through `systemctl`.

#include "service.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace service {
namespace {

CommandRunner& installedRunner() {
    static CommandRunner runner;
    return runner;
}

CommandResult systemctl(const QStringList& arguments) {
    const CommandRunner& runner = installedRunner();
    return runner ? runner(QStringLiteral("systemctl"), arguments)
                  : launcher::run(QStringLiteral("systemctl"), arguments);
}

int systemctlStep(const QStringList& arguments) {
    return win32Error(systemctl(arguments));
}

// The characters systemd allows in a unit name, less "@" (templates) and "\" (escapes).
bool isValidName(const QString& name) {
    if (name.isEmpty() || name.size() > 200) return false;
    for (const QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'_' || c == u'-' || c == u'.' || c == u':';
        if (!ok) return false;
    }
    return true;
}

int errorFromErrno(int error) {
    switch (error) {
    case 0:
        return ErrorSuccess;
    case EEXIST:
        return ErrorServiceExists;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return ErrorPathNotFound;
    default:
        return ErrorGenFailure;
    }
}

// A path as a unit names it, or nothing when systemd cannot use it: systemd refuses a path that
// holds quotes, backslashes or control characters, however they are escaped; every other
// character survives, with "%" doubled (specifiers are expanded before quotes are read).
std::optional<QString> unitPathText(const QString& path) {
    if (!path.startsWith(u'/')) return std::nullopt;
    for (const QChar c : path) {
        if (c == u'"' || c == u'\'' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }
    QString text = path;
    text.replace(u'%', QStringLiteral("%%"));
    return text;
}

QString unitPath(const QString& name) {
    return unitDirectory() + u'/' + unitFileName(name);
}

bool unitFileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a masked unit is a link to /dev/null
}

// Creates the file only when it does not exist, so two installers cannot both succeed.
int writeNewFile(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errorFromErrno(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(native.constData());
            return errorFromErrno(error);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(native.constData());
        return errorFromErrno(error);
    }
    return ErrorSuccess;
}

} // namespace

QString systemRoot() {
    QString root = qEnvironmentVariable("ORVANE_SYSTEM_ROOT");
    while (root.endsWith(u'/'))
        root.chop(1);
    return root;
}

QString unitDirectory() {
    const QString dir = qEnvironmentVariable("ORVANE_UNIT_DIR");
    return dir.isEmpty() ? systemRoot() + QStringLiteral("/etc/systemd/system") : dir;
}

QString unitFileName(const QString& name) {
    return name + QStringLiteral(".service");
}

QString settingsFile(const QString& name) {
    return systemRoot() + QStringLiteral("/etc/default/") + name.toLower();
}

std::optional<QString> unitText(const QString& description, const QString& programPath,
                                const QString& settingsFile) {
    const std::optional<QString> path = unitPathText(programPath);
    const std::optional<QString> settings = unitPathText(settingsFile);
    if (!path || !settings) return std::nullopt;
    QString text = description;
    text.replace(u'%', QStringLiteral("%%"));
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    // EnvironmentFile: the service's settings (drive root, card reader library, ...) live there,
    // where an administrator changes them without touching the unit; "-": none is needed.
    // KillMode=control-group: a stop ends the programs the service started as well (they stay in
    // its control group, whichever user they run as), so none outlives the service; the service
    // ends those it knows of itself too, for a start without systemd.
    // Restart=on-failure: a service ended by a crash or by the kernel for memory comes back.
    // LimitNOFILE: every page connection holds a descriptor; systemd's default of 1,024 is
    // reached by one client that opens that many.
    // UMask=0077: what the service creates is its own unless a routine says otherwise.
    //
    // The sandbox below holds for the programs the service starts as well: they must still reach
    // the X server's socket in /tmp, save pictures into the user's home and open scanners, cameras
    // and serial devices. So PrivateTmp, ProtectHome, PrivateDevices, DeviceAllow and ProtectClock
    // (which implies a device allow-list) are left out; so are PrivateNetwork and IPAddressDeny
    // (pages reach the service over the network), RestrictNamespaces, the @mount system calls and
    // MemoryDenyWriteExecute (the web-page capture's browser engine builds its own sandbox in new
    // namespaces with chroot and compiles scripts to machine code), PrivateUsers and DynamicUser
    // (programs run as the real users of the machine) and ProcSubset (the serial check reads
    // /proc/tty/drivers).
    // NoNewPrivileges, RestrictSUIDSGID: neither the service nor its programs gain privileges
    // through set-user-id files. CapabilityBoundingSet: handing folders over (CHOWN), working in
    // the users' folders (DAC_OVERRIDE, DAC_READ_SEARCH), starting programs as the session's user
    // and removing a previous user's old folders as that user (SETUID, SETGID), reading that
    // session's environment from its processes and telling which program file another user's
    // process runs (SYS_PTRACE), and ending the programs it started as another user, a previous
    // desktop user's resident plug-in before a call for the next user and everything it started
    // when it stops (KILL).
    // ProtectSystem=full keeps /usr, /boot and /etc read-only while the program folder (under
    // /opt), the drive root's exchange folders and /var stay writable. The rest shuts off what no
    // part of the system uses: kernel tunables, modules, logs and control groups, the host name,
    // other users' processes in /proc, socket families beyond local, Internet and netlink (the
    // adapter list and device hot-plug), real-time scheduling, other personalities and system
    // call architectures, and the clock, swap, reboot, module, raw I/O and obsolete system calls.
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "\n"
                          "[Service]\n"
                          "Type=notify\n"
                          "ExecStart=\"%2\"\n"
                          "EnvironmentFile=-%3\n"
                          "User=root\n"
                          "KillMode=control-group\n"
                          "Restart=on-failure\n"
                          "LimitNOFILE=65536\n"
                          "UMask=0077\n"
                          "NoNewPrivileges=yes\n"
                          "RestrictSUIDSGID=yes\n"
                          "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_SETUID "
                          "CAP_SETGID CAP_SYS_PTRACE CAP_KILL\n"
                          "ProtectSystem=full\n"
                          "PrivateMounts=yes\n"
                          "ProtectKernelTunables=yes\n"
                          "ProtectKernelModules=yes\n"
                          "ProtectKernelLogs=yes\n"
                          "ProtectControlGroups=yes\n"
                          "ProtectHostname=yes\n"
                          "ProtectProc=invisible\n"
                          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
                          "RestrictRealtime=yes\n"
                          "LockPersonality=yes\n"
                          "SystemCallArchitectures=native\n"
                          "SystemCallFilter=~@clock @cpu-emulation @module @obsolete @raw-io @reboot @swap\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=multi-user.target\n")
        .arg(text, *path, *settings);
}

int createService(const QString& name, const QString& description, const QString& programPath) {
    if (!isValidName(name)) return ErrorInvalidName;
    const std::optional<QString> text = unitText(description, programPath, settingsFile(name));
    if (!text) return ErrorBadPathname;
    const QString path = unitPath(name);
    if (unitFileExists(path)) return ErrorServiceExists;
    if (const int error = writeNewFile(path, text->toUtf8())) return error;
    int error = systemctlStep({QStringLiteral("daemon-reload")});
    if (error == ErrorSuccess) error = systemctlStep({QStringLiteral("enable"), unitFileName(name)});
    if (error == ErrorSuccess) return ErrorSuccess;
    // A service that could not be enabled is not created: the next install starts afresh.
    QFile::remove(path);
    systemctl({QStringLiteral("daemon-reload")});
    return error;
}

int deleteService(const QString& name) {
    if (!isValidName(name)) return ErrorInvalidName;
    const QString path = unitPath(name);
    if (!unitFileExists(path)) return ErrorServiceDoesNotExist;
    systemctl({QStringLiteral("stop"), unitFileName(name)});
    if (const int error = systemctlStep({QStringLiteral("disable"), unitFileName(name)})) return error;
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) return errorFromErrno(errno);
    return systemctlStep({QStringLiteral("daemon-reload")});
}

int startService(const QString& name) {
    if (!isValidName(name)) return ErrorInvalidName;
    return systemctlStep({QStringLiteral("start"), unitFileName(name)});
}

int stopService(const QString& name) {
    if (!isValidName(name)) return ErrorInvalidName;
    return systemctlStep({QStringLiteral("stop"), unitFileName(name)});
}

std::optional<State> serviceState(const QString& name) {
    if (!isValidName(name)) return std::nullopt;
    const CommandResult result = systemctl(
        {QStringLiteral("show"), QStringLiteral("--property=LoadState,ActiveState"), unitFileName(name)});
    if (win32Error(result) != ErrorSuccess) return std::nullopt;
    QByteArray load, active;
    for (const QByteArray& line : result.output.split('\n')) {
        if (line.startsWith("LoadState=")) load = line.mid(10).trimmed();
        if (line.startsWith("ActiveState=")) active = line.mid(12).trimmed();
    }
    if (load != "loaded") return std::nullopt;
    if (active == "active" || active == "reloading") return Running;
    if (active == "activating") return StartPending;
    if (active == "deactivating") return StopPending;
    if (active == "inactive" || active == "failed") return Stopped;
    return std::nullopt;
}

int serviceConfig(const QString& name) {
    if (!isValidName(name)) return ErrorInvalidName;
    const int fd = ::open(QFile::encodeName(unitPath(name)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ErrorServiceDoesNotExist : errorFromErrno(errno);
    ::close(fd);
    return ErrorSuccess;
}

void setCommandRunner(CommandRunner runner) {
    installedRunner() = std::move(runner);
}

int win32Error(const CommandResult& result) {
    if (!result.started) return ErrorFileNotFound;
    if (result.exitCode == 0) return ErrorSuccess;
    // systemctl's messages are not translated, so they can be read.
    const QByteArray message = (result.errors + '\n' + result.output).toLower();
    static const std::pair<const char*, int> kMessages[] = {
        {"not been booted with systemd", ErrorServerUnavailable},
        {"failed to connect to bus", ErrorServerUnavailable},
        {"access denied", ErrorAccessDenied},
        {"interactive authentication required", ErrorAccessDenied},
        {"permission denied", ErrorAccessDenied},
        {"operation not permitted", ErrorAccessDenied},
        {"masked", ErrorServiceDisabled},
        {"not found", ErrorServiceDoesNotExist},
        {"not loaded", ErrorServiceDoesNotExist},
        {"does not exist", ErrorServiceDoesNotExist},
        {"no such file", ErrorServiceDoesNotExist},
        {"already exists", ErrorServiceExists},
        {"file exists", ErrorServiceExists},
        {"timeout", ErrorServiceRequestTimeout},
        {"timed out", ErrorServiceRequestTimeout},
        {"job for", ErrorProcessAborted},
    };
    for (const auto& [text, code] : kMessages) {
        if (message.contains(text)) return code;
    }
    return ErrorGenFailure;
}

} // namespace service
