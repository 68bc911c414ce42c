#pragma once
// Starting other programs: detached, never waited on, without a shell.
//
// When this process runs as root and a graphical session of another user is active, programs
// run as that user, in that session's display environment, so that their windows and screen
// grabs reach the person at the machine. The folders such a program must write are handed to
// its user before it starts (see addWritableFolder).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace launcher {

// A graphical login session: its user and the environment its programs need. Empty texts are
// unknown and left out of the environment.
struct Session {
    uid_t uid = 0;
    gid_t gid = 0;
    QString user;           // USER and LOGNAME
    QString home;           // HOME
    QString display;        // DISPLAY
    QString xauthority;     // XAUTHORITY
    QString runtimeDir;     // XDG_RUNTIME_DIR
    QString dbusAddress;    // DBUS_SESSION_BUS_ADDRESS
    QString waylandDisplay; // WAYLAND_DISPLAY
};

// Names a folder that programs started as a session user must be able to write. Before each
// such start, the folder and the regular files directly in it become the user's (owner and
// group); links are never followed, and files with more than one name are left alone. A folder
// that does not exist at that moment is skipped. Naming a folder again changes nothing.
void addWritableFolder(const QString& path);

// The folders named so far.
QStringList writableFolders();

// The parameter text split at single blanks, empty words kept ("a  b" gives "a", "", "b"); the
// empty text gives no words.
QStringList splitArguments(const QString& parameters);

// The session to start programs in: when this process runs as root, the first active logind
// session of type x11 or wayland that has a display and belongs to a user other than root;
// otherwise none. Asks logind through `loginctl` (environment ORVANE_LOGINCTL names another
// program that answers the same way; tests use it). Its environment is completed from the
// session's own processes where they show it, else from the usual places (/run/user/<uid>,
// ~/.Xauthority).
std::optional<Session> graphicalSession();

// Starts the program file with the parameter text (splitArguments) in the session that
// graphicalSession() gives, or as this process when there is none. See startAs.
int start(const QString& program, const QString& parameters);

// Starts the program file with these arguments (argv[0] is the program path), detached in a
// session of its own, with standard input from /dev/null, its working folder the program's
// folder, default signal handling and no inherited descriptors beyond 0-2. It is never waited
// for and never becomes a zombie of this process. With a session, the program runs as its user
// (needs root): that user's groups, HOME, USER, LOGNAME and the session's display variables, the
// rest of this process's environment without its XDG_ variables and service-manager
// variables; the writable folders are handed to the user first.
// Returns 0 once the program is running, otherwise the errno of the failed step (ENOENT for a
// missing file, EACCES for one that cannot be executed, EPERM when switching users fails).
int startAs(const QString& program, const QStringList& arguments, const std::optional<Session>& session);

// ---- commands that run to their end ---------------------------------------------------------

struct CommandResult {
    bool started = false; // false: the program was not found or could not be run
    int exitCode = -1;    // -1 also when it crashed or ran out of time
    QByteArray output;
    QByteArray errors;
};

// Runs a program with its arguments as this process, without a shell, and waits for its end
// (at most timeoutMs milliseconds; -1 waits as long as it takes, and a program that runs out of
// time is killed). A program given without a folder is looked up on PATH. Standard input is
// /dev/null.
CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs = -1);

// The shape of `run`, for layers that let tests put a recording stand-in in its place.
using CommandRunner = std::function<CommandResult(const QString& program, const QStringList& arguments)>;

} // namespace launcher
