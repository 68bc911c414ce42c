#pragma once
// The service manager, as the service host sees it: systemd.
//
// Two sides. The service side connects a process that the service manager started, reports the
// service's state through systemd's notify protocol (a datagram to the socket named in
// NOTIFY_SOCKET) and turns SIGTERM and SIGINT into stop and shutdown requests. The manager side
// installs, removes, starts, stops and queries the unit through `systemctl`, run without a shell.
// Every manager-side result is 0 or a Win32 error code.
//
// Environment: NOTIFY_SOCKET (set by systemd), ORVANE_SYSTEM_ROOT (the folder that stands for "/"
// in the paths of /etc that the manager side writes and names, default "/"), ORVANE_UNIT_DIR
// (where units are written, default <system root>/etc/systemd/system) and PATH (where `systemctl`
// is looked up); all read on every call.

#include "launcher.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace service {

// Win32 error codes the manager side answers with.
enum Win32Error : int {
    ErrorSuccess = 0,
    ErrorFileNotFound = 2,  // `systemctl` could not be run
    ErrorPathNotFound = 3,  // the unit folder does not exist
    ErrorAccessDenied = 5,  // not allowed (not root, refused by polkit, a read-only folder)
    ErrorGenFailure = 31,   // a failure that says nothing more specific
    ErrorInvalidName = 123, // not a valid unit name
    ErrorBadPathname = 161, // a program path that a unit cannot express
    ErrorServiceRequestTimeout = 1053,
    ErrorServiceDisabled = 1058, // the unit is masked
    ErrorServiceDoesNotExist = 1060,
    ErrorFailedServiceControllerConnect = 1063, // the process was not started by the service manager
    ErrorProcessAborted = 1067,                 // the service's start job failed
    ErrorServiceExists = 1073,
    ErrorServerUnavailable = 1722, // systemd is not running or cannot be reached
};

// Service states, with the values of the Windows status record.
enum State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// Control requests handed to the control handler.
enum Control : uint32_t { ControlStop = 1, ControlInterrogate = 4, ControlShutdown = 5 };

// The status record a service reports; the layout of the Windows record.
struct Status {
    uint32_t serviceType = 16; // own process
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 5; // stop and shutdown
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// ---- Service side -------------------------------------------------------------------------

// True when the service manager started this process (NOTIFY_SOCKET is set).
bool startedByManager();

// Sends one notify message (lines such as "READY=1", "STATUS=...") to the socket in
// NOTIFY_SOCKET; a name that starts with "@" is in the abstract namespace. False when the
// variable is unset or the datagram could not be sent. Safe to call from any thread.
bool notify(const QByteArray& message);

// Reports a status to the service manager: StartPending as a STATUS line, Running as READY=1,
// StopPending as STOPPING=1, Stopped as a STATUS line. Safe to call from any thread.
bool setStatus(const Status& status);

using ServiceMainFunction = void (*)();
using ControlHandler = void (*)(uint32_t control);

// Runs the service for the life of its service entry. Fails at once with
// ErrorFailedServiceControllerConnect when the process was not started by the service manager.
// Otherwise it calls `serviceMain` on a thread of its own and, on the calling thread, hands
// SIGTERM (ControlStop) and SIGINT (ControlShutdown) to the control handler that `serviceMain`
// registers, until `serviceMain` returns; then it returns 0. The signal handlers stay in place
// for the life of the process, so a late stop request is ignored rather than fatal.
int runDispatcher(ServiceMainFunction serviceMain);

// Registers the control handler that runDispatcher calls; false for a null handler.
bool registerControlHandler(ControlHandler handler);

// A manual-reset event that one thread sets and any thread waits for. Its descriptor reads as
// ready while the event is set, so an event loop can watch it.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool set();
    bool reset();
    bool isSet() const;
    // Waits until the event is set or `timeoutMs` passed (-1: no limit); true when set.
    bool wait(int timeoutMs) const;
    // The descriptor to watch for reading; -1 when the event could not be created.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

// ---- Manager side -------------------------------------------------------------------------

// The folder that stands for "/": ORVANE_SYSTEM_ROOT, else "/" (given as the empty text, so that
// a path is the root followed by "/etc/...").
QString systemRoot();

// The folder units are written to: ORVANE_UNIT_DIR, else <system root>/etc/systemd/system.
QString unitDirectory();

// The unit's file name for a service name: the name followed by ".service".
QString unitFileName(const QString& name);

// The file a service's unit reads its settings from, as environment variables (Debian's place for
// them): <system root>/etc/default/<the name in lower case>. The unit does without it when it is
// missing.
QString settingsFile(const QString& name);

// The text of the unit of a service: Type=notify, ExecStart with the program path in quotation
// marks (escaped as systemd reads them), the environment from `settingsFile` when that file
// exists, run as root, started with the machine (WantedBy=multi-user.target), the description as
// Description. Nothing when systemd cannot use one of the two paths: not absolute, or holding a
// quotation mark, an apostrophe, a backslash or a control character.
std::optional<QString> unitText(const QString& description, const QString& programPath,
                                const QString& settingsFile);

// Creates the service: writes its unit (reading its settings from settingsFile(name)), reloads
// systemd and enables the unit. ErrorServiceExists when the unit file exists already; on a later
// failure the unit file is removed again.
int createService(const QString& name, const QString& description, const QString& programPath);

// Stops the service (its result is not looked at), disables it, removes its unit file and
// reloads systemd. ErrorServiceDoesNotExist when there is no unit file.
int deleteService(const QString& name);

int startService(const QString& name);
int stopService(const QString& name);

// The service's current state, or nothing when it cannot be read (no such unit, no systemd).
std::optional<State> serviceState(const QString& name);

// 0 when the service's unit can be read, else ErrorServiceDoesNotExist or ErrorAccessDenied.
int serviceConfig(const QString& name);

// ---- Commands -----------------------------------------------------------------------------

// Commands run through launcher::run: without a shell, to their end.
using CommandResult = launcher::CommandResult;
using CommandRunner = launcher::CommandRunner;

// Replaces the runner every manager-side call goes through; an empty runner restores the real one.
void setCommandRunner(CommandRunner runner);

// The Win32 error code for a failed `systemctl` call, read from its message; 0 for success.
int win32Error(const CommandResult& result);

} // namespace service
