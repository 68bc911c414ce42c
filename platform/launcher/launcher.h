#pragma once
// Starting other programs: detached, never waited on, without a shell.
//
// A program is never started as root. When this process runs as root, a program runs as the user
// of the active graphical session, in that session's display environment, so that its windows and
// screen grabs reach the person at the machine; without such a session it runs as the
// unprivileged program account (see programAccount), and without that account it is not started.
// Only a program file that root owns (or, when this process is not root, this process's user) and
// that no one else may write is started, from a descriptor opened without following a link that
// another user could have planted (see platform/userfs). The folders such a program must write are
// handed to its user before it starts (see addWritableFolder).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace launcher {

// An account to run programs as: the user of a graphical login session and the environment its
// programs need, or the program account with its user alone. Empty texts are unknown and left out
// of the environment.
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

// Names a folder that programs started as another user must be able to write (an exchange folder,
// a plug-in's folder, or a folder in one of those named before it). Before each such start (see
// handOverFolders) the folder is taken back whole and given to that user:
// - Only a folder this process made or handed over is taken: one that lies on the file system of
//   its folder and, inside a folder a user could change (not root's alone), belongs to the user
//   that folder was given to last (root, when it was root's) or to the user it goes to. Another
//   one (a folder of someone else's moved there, a link, a mount) is left alone, with a line in
//   the journal, and counts as missing.
// - It becomes the user's (owner and group), mode 0700, without an access or default ACL.
// - Whatever another account left directly in it goes (its data, lock files whatever their mode,
//   sockets, links): one user's data never passes to the next, and nothing of it is obeyed. The
//   data files root put there (regular files with a single name and no execute permission) follow
//   the folder when it was root's; root's programs and other entries, the user's own entries and
//   sub-folders stay as they are.
// Each entry is decided on through one descriptor, and the folder is reached without following a
// link that another user could have planted. A folder that does not exist at that moment is
// skipped. Naming a folder again changes nothing.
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

// The unprivileged account that runs programs when no graphical session is active: environment
// ORVANE_PROGRAM_USER, "orvane" when unset (the install script creates it), with its groups and
// home; none when that account does not exist or is root.
std::optional<Session> programAccount();

// A program that start() or startAs() started, watched without waiting for it (it is never a
// child of this process). Copies watch the same program; one made by default stands for none.
class Started {
public:
    struct Watch; // what the launcher keeps of the program; opaque outside it
    Started() = default;
    explicit Started(std::shared_ptr<const Watch> watch) : m_watch(std::move(watch)) {}

    // True until the program has ended; false for none. Where the system gives no watch on a
    // program (a kernel without process descriptors), its end cannot be seen and this stays true.
    bool running() const;
    // The program's process id; 0 for none.
    pid_t pid() const;

private:
    std::shared_ptr<const Watch> m_watch;
};

// The account a program started now runs as: when this process runs as root, the user of
// graphicalSession(), else programAccount(); none otherwise (a program then runs as this process,
// or, for root, not at all).
std::optional<Session> accountForStart();

// Hands every writable folder to the account's user (see addWritableFolder), as each start as
// that user does. A caller that writes a run's files into those folders before the start calls
// it first, so that what it writes is not taken for the previous user's data and deleted.
void handOverFolders(const Session& account);

// Ends the programs that start() and startAs() started from this program file (the same file,
// by device and inode, scripts too) and that still run as a user other than `keep` and root: a
// resident instance left from another user's session would otherwise keep its device and its
// folder from the next user. Processes this launcher did not start are left alone, whoever runs
// them. Each program and the processes of the session it was started in get SIGTERM, and SIGKILL
// when the program is still there after a second; returns once they have ended (at most about
// two seconds) with the number of programs signalled. A program this process may not signal is
// left running, with a line in the journal. Programs are held through pidfds, so a process id
// taken over by another process meanwhile is never signalled.
int endOtherUsersInstances(const QString& program, uid_t keep);

// Starts the program file with the parameter text (splitArguments) as accountForStart(); when
// this process runs as root and there is no account, not at all (EPERM). See startAs. A program
// that cannot be started leaves a line in the journal (platform/journal) that names it, whom it
// was to run as, and why; further failures for the same account and reason within the journal's
// repeat window are counted into one summary, whatever programs they name (journal::lineOfKind).
int start(const QString& program, const QString& parameters, Started* started = nullptr);

// As start, as the account a caller already had from accountForStart() (to hand the folders over
// before it wrote a run's files into them): whom one call's program runs as is asked once.
int startFor(const std::optional<Session>& account, const QString& program, const QString& parameters,
             Started* started = nullptr);

// Starts the program file with these arguments (argv[0] is the program path), detached in a
// session of its own, with standard input, output and error on /dev/null, its working folder the
// program's folder (when its user may enter it), the umask of a login (UMASK of /etc/login.defs,
// else 022: a file the user saves keeps the user's usual mode), default signal handling and no
// inherited descriptors beyond 0-2. It is never waited for and never becomes a zombie of this
// process. A script ("#!") is started by its path, so that it sees that path as $0, when no link
// lies on the way and no one but root and the program's user may change a folder on it (once the
// writable folders have been handed over); otherwise, and when its user may not reach it there,
// through the descriptor it was checked through ($0 is then /dev/fd/N).
// Its environment comes from an allow-list: PATH, LANG, LANGUAGE, LC_*, TZ, SANE_CONFIG_DIR and
// the ORVANE_ settings of this process; with an account, that user's HOME, USER and LOGNAME and
// the session's DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and
// WAYLAND_DISPLAY; without one, the same variables of this process. None of the service
// manager's variables (NOTIFY_SOCKET, WATCHDOG_*, LISTEN_*, INVOCATION_ID, JOURNAL_STREAM, ...)
// is passed on.
// With an account, the program runs as its user (needs root), with that user's groups, and the
// writable folders are handed to the user first. Without one it runs as this process, which then
// must not be root.
// Returns 0 once the program is running, otherwise the errno of the failed step: ENOENT for a
// missing file, ELOOP for one reached through a link that is not followed, EACCES for no regular
// file or one that cannot be executed, EPERM for a program file that is not root's (or, when this
// process is not root, its own) or that others may write, for a start as root, and when
// switching users fails. When it returns 0 and `started` is given, *started watches the program.
int startAs(const QString& program, const QStringList& arguments, const std::optional<Session>& session,
            Started* started = nullptr);

// Ends every program that start() and startAs() started and that still runs: SIGTERM to the
// program and to the processes of the session it was started in (helpers it started itself).
// For a service that stops, so that no program it started outlives it. A program this process
// may not signal leaves a line in the journal. Any thread may call it.
void endStarted();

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
// /dev/null. It gets this process's environment without the service manager's variables
// (NOTIFY_SOCKET, WATCHDOG_*, LISTEN_*, INVOCATION_ID, JOURNAL_STREAM, ...): they are this
// process's alone.
CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs = -1);

// The shape of `run`, for layers that let tests put a recording stand-in in its place.
using CommandRunner = std::function<CommandResult(const QString& program, const QStringList& arguments)>;

} // namespace launcher
