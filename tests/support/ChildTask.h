#pragma once
// Work a test has done in a process of its own: as another user (LocalUser), or beside the test's
// own process (a second writer, another instance that holds a lock).
//
// The process is this test program started anew through posix_spawn, whose child makes only
// system calls before the program runs; it never forks the test's process and goes on there. A
// forked copy of a process with threads holds every lock that another thread held at that moment
// (the allocator's, say), which no thread of the copy will ever release: its first allocation can
// wait for ever. The new program runs its work in main, before any test and any thread, and ends;
// so the work may allocate, use Qt and the project's libraries, and become another user.
//
// The work is a lambda without captures that takes the text arguments the test gives it and
// returns a bool (whether it succeeded) or a QByteArray (what it reports; it succeeded):
//
//   const ChildTask link = ChildTask::of([](const QStringList& a) {
//       return ::symlink(QFile::encodeName(a[0]), QFile::encodeName(a[1])) == 0;
//   });
//   EXPECT_TRUE(user.run(link, {target, name}));
//
// A process may run several tasks with the same arguments, one after the other, each further one
// once the test lets it go on (ChildProcess::go): what the first left open, entered or locked is
// still held while the test acts in between. Every test program's main hands its command line to
// ChildTask::runIfAsked before anything else (tests/support/*TestMain.cpp do).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <sys/types.h>

// Whom a child process runs as: a user with one group, that user's own.
struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
};

class ChildTask {
public:
    // The task that runs `lambda`. The same lambda gives the same task in every process of this
    // program: tasks are known by the lambda's type, registered as the program starts.
    template <class Lambda> static ChildTask of(Lambda) {
        static_assert(std::is_empty_v<Lambda> && std::is_default_constructible_v<Lambda>,
                      "a child task is a lambda without captures: pass what it needs as arguments");
        (void)Registered<Lambda>::name; // registers the lambda as this program starts
        return ChildTask(typeid(Lambda).name());
    }

    // Sends `bytes` to the test as one report (see ChildProcess::report), before the task returns:
    // for a task that holds something until it is killed, say.
    static void report(const QByteArray& bytes);

    // For the test program's main, first of all: when this process was started to run tasks, runs
    // them and ends the process (exit status 0 when each succeeded); otherwise returns.
    static void runIfAsked(int argc, char** argv);

    const char* name() const { return m_name; }

private:
    using Body = int (*)(const QStringList& args);
    static const char* add(const char* name, Body body);

    template <class Lambda> struct Registered {
        static int run(const QStringList& args) {
            using Result = decltype(Lambda{}(args));
            static_assert(std::is_same_v<Result, bool> || std::is_same_v<Result, QByteArray>,
                          "a child task returns a bool or a QByteArray");
            if constexpr (std::is_same_v<Result, bool>) {
                return Lambda{}(args) ? 0 : 1;
            } else {
                const QByteArray out = Lambda{}(args);
                writeOut(out);
                return 0;
            }
        }
        static inline const char* const name = add(typeid(Lambda).name(), &run);
    };
    static void writeOut(const QByteArray& bytes);

    explicit ChildTask(const char* name) : m_name(name) {}
    const char* m_name;
};

// A process that runs tasks (see ChildTask). It is killed, if it still runs, when this object goes.
class ChildProcess {
public:
    // Starts this program anew to run `tasks` in turn, each with `args`, as `as` (as this process's
    // user when none): the first at once, each further one when go() is called.
    ChildProcess(const std::vector<ChildTask>& tasks, const QStringList& args = {},
                 std::optional<Credentials> as = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // What the running task reports, once it has reported it (ChildTask::report) or ended; empty
    // when the process ended without a report.
    QByteArray report();
    // Lets the next task begin.
    bool go();
    // Lets no further task begin and waits for the end of the process: true when every task that
    // ran succeeded. What the tasks still report is dropped.
    bool wait();
    // Ends the process with SIGKILL and waits for it.
    void kill();
    // Lets the process run on without this object: its process id, which the caller ends and
    // waits for.
    pid_t release();

private:
    void closePipes();

    pid_t m_pid = -1;
    int m_input = -1;  // its standard input: one byte per go()
    int m_output = -1; // its standard output: reports, each ending in '\0'
};
