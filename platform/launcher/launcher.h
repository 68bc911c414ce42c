#pragma once
// Starting other programs: detached, never waited on, without a shell.
//
// A program is never started as root. When this process runs as root, a program runs as the user
// of the active graphical session, in that session's display environment, so that its windows and
// screen grabs reach the person at the machine; without such a session it runs as the
// unprivileged program account (see programAccount), and without that account it is not started.
// Only a program file that root owns (or, when this process is not root, this process's user),
// that no one else may write and that has a single name is started, from a descriptor opened
// without following a link that another user could have planted (see platform/userfs), and only
// when it lies on the file system of its folder's parent: a file system mounted over a program's
// folder is never started from. The folders such a program must write are handed to its user
// before it starts (see addWritableFolder).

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

// What a folder that programs write holds besides the files of the user they run as. Either kind
// takes one form for that user: it stays root's, with mode 01770 and an access ACL that gives root
// and the user all rights and no one else any. The user adds, changes and removes their own
// entries; the sticky bit keeps root's entries out of every user's reach, and no user may mount a
// file system on a folder of root's with the sticky bit (fusermount refuses it), so what a
// previous user mounted never stands between a later user and the folder.
enum class FolderKind {
    // An exchange folder: the user's files alone. A new one holds only the folders named for it.
    Exchange,
    // A plug-in's folder: also root's program files, which stay root's and pass to every new
    // folder, and root's settings files for the plug-in, which every user gets a copy of.
    Plugin,
};

// Names a folder that programs started as another user must be able to write (an exchange folder
// or a plug-in's folder), of the kind it is, with the folders to make in it (`subFolders`, plain
// names, made in each new folder, in the same form). Naming it again changes nothing. A path
// through a folder the service keeps for its own work (isWorkFolderName) is never named.
//
// A change of user gives a new folder. Before a program starts as another user than the one the
// folder was given to last, the folder is replaced by a new one (see handOverFolder): what the
// previous user still has open, entered, watched or mounted names the old folder, so nothing
// written afterwards reaches that user, at any depth. The same user calling again keeps the
// folder and what is in it, also across a restart of the service.
void addWritableFolder(const QString& path, FolderKind kind = FolderKind::Exchange,
                       const QStringList& subFolders = {});

// The folders named so far.
QStringList writableFolders();

// True for the name of the folder that the service keeps, beside the folders it hands over, for
// its own work (the new folders in passing and the old ones until they are removed, and what it
// remembers of the folders it handed over). Such a folder is root's alone; no page may name it,
// nothing in it is started, handed over or taken for a plug-in.
bool isWorkFolderName(const QString& name);

// Hands the folder `path` (one named with addWritableFolder) to the account, as a start as that
// user does, and returns 0 once it is theirs to use:
// - Given to this user last, still that very folder (by device and inode), and still letting in
//   root and that user alone: kept as it is. Where root changed its mode meanwhile (a program
//   started by hand as root), it gets its form back.
// - Otherwise a new folder of that form is made in the work folder beside it, and the folders
//   named for it are made in it. Into a plug-in's folder root's own entries are moved over and
//   stay root's: its program files and root's folders that no one else may change, those it held
//   when the service made it and those named in `carry` (the program a call starts). It also gets
//   the user's own copy of each of root's settings files for the plug-in (plain files of root's
//   that no one else may change or run): those that the folder held while it was root's alone,
//   the first time it is handed over, are kept as root's originals in the work folder, out of
//   every user's reach. The new folder then takes the old one's place in one step (renameat2 with
//   RENAME_EXCHANGE); the old one is removed later, away from any request, with the rights of the
//   user it was for, never root's, and what that user may not remove stays in the work folder,
//   where nothing can name it. So the time a hand-over takes on the path of a request does not
//   depend on what the previous user left.
// Returns 0 as well when the folder or its parent folder is missing (nothing to hand over).
// Otherwise the folder is not to be used, the journal says why, and the errno is returned:
// EPERM when its parent folder may be changed by another user than root, EXDEV when another
// file system is mounted on it, ENOTDIR when something else than a folder stands at its name,
// EOPNOTSUPP when its file system keeps no ACLs, or the errno of the failed step (EACCES, say,
// for a folder this process may not even look at).
int handOverFolder(const QString& path, const Session& account, const QStringList& carry = {});

// Hands every writable folder to the account's user (handOverFolder), as each start as that user
// does; a folder that cannot be handed over is named in the journal and left as it is.
void handOverFolders(const Session& account);

// A program file of root's that a hand-over could not pass on to the new folder (it has a second
// name, or others may write it) stays in the old one, and the journal says so. For such a program
// of a folder handed over in this process (or remembered from before), why it is missing: "it
// stayed behind at a change of user, as <reason>"; otherwise an empty text.
QString whyProgramLeftBehind(const QString& program);

// Checks that the folder `path` may be used by a program of this process's start (a plug-in's
// folder, before its mailbox is written): 0 when it is missing or lies on the file system of its
// parent folder and is reached without a link; otherwise EXDEV (another file system is mounted on
// it) or ELOOP (a link stands at its name), with a line in the journal.
int checkFolder(const QString& path);

// The parameter text split at single blanks, empty words kept ("a  b" gives "a", "", "b"); the
// empty text gives no words.
QStringList splitArguments(const QString& parameters);

// The session to start programs in: when this process runs as root, the first active logind
// session that belongs to a user other than root and is of type x11 with an X display, or of type
// wayland, with or without one; otherwise none. Asks logind through `loginctl` (environment
// ORVANE_LOGINCTL names another program that answers the same way; tests use it). Its environment
// is completed from the session's own processes where they show it, else from the usual places
// (/run/user/<uid>, ~/.Xauthority). A Wayland session gets the WAYLAND_DISPLAY of its processes
// (else the compositor's default socket, wayland-0, when the user's runtime folder holds it) and,
// when logind names no X display, the DISPLAY of its Xwayland as its processes name it; a Wayland
// session whose processes name no X display has none, and programs that need one find none.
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
// writable folders are handed to the user first; a program whose own folder is a writable folder
// that could not be handed over is not started. Without one it runs as this process, which then
// must not be root.
// Returns 0 once the program is running, otherwise the errno of the failed step: ENOENT for a
// missing file, ELOOP for one reached through a link that is not followed, EACCES for no regular
// file or one that cannot be executed, EPERM for a program file that is not root's (or, when this
// process is not root, its own) or that others may write, for one in the service's work folder,
// for a start as root, and when switching users fails, EMLINK for a program file with more than
// one name (a hard link), EXDEV for a program file on another file system than its folder's
// parent, or the error of its folder's hand-over. When it returns 0 and `started` is given,
// *started watches the program.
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
