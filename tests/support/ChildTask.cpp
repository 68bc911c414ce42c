#include "ChildTask.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kFlag[] = "--orvane-child-task";

std::map<std::string, int (*)(const QStringList&)>& registry() {
    static std::map<std::string, int (*)(const QStringList&)> tasks;
    return tasks;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "child task: %s\n", what);
    std::fflush(stderr);
    ::_exit(125);
}

// The credentials of the command line ("-": this process's own), taken before any task runs.
void become(const char* uidText, const char* gidText) {
    if (std::strcmp(uidText, "-") == 0) return;
    const uid_t uid = uid_t(std::strtoul(uidText, nullptr, 10));
    const gid_t gid = gid_t(std::strtoul(gidText, nullptr, 10));
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) fail(std::strerror(errno));
}

} // namespace

const char* ChildTask::add(const char* name, Body body) {
    if (!registry().emplace(name, body).second) {
        std::fprintf(stderr, "two child tasks are known as %s\n", name);
        std::abort();
    }
    return name;
}

void ChildTask::writeOut(const QByteArray& bytes) {
    writeAll(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()));
}

void ChildTask::report(const QByteArray& bytes) {
    writeOut(bytes + '\0');
}

void ChildTask::runIfAsked(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kFlag) != 0) return;
    // <program> --orvane-child-task <uid> <gid> <count> <task>... <argument>...
    if (argc < 5) fail("incomplete command line");
    const int count = std::atoi(argv[4]);
    if (count < 1 || argc < 5 + count) fail("incomplete command line");
    become(argv[2], argv[3]);
    // A task that holds something until it is killed must not outlive the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QStringList args;
    for (int i = 5 + count; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        char go = 0;
        if (i > 0 && ::read(STDIN_FILENO, &go, 1) != 1) break;
        const auto task = registry().find(argv[5 + i]);
        if (task == registry().end()) fail("no such task in this program");
        failed |= task->second(args) != 0;
        writeAll(STDOUT_FILENO, "", 1);
    }
    std::fflush(nullptr);
    // Straight out: the test program's own ending (its leak check among it) is not the task's.
    ::_exit(failed ? 1 : 0);
}

ChildProcess::ChildProcess(const std::vector<ChildTask>& tasks, const QStringList& args,
                           std::optional<Credentials> as) {
    std::vector<QByteArray> words{QByteArrayLiteral("/proc/self/exe"), QByteArray(kFlag),
                                  as ? QByteArray::number(as->uid) : QByteArray("-"),
                                  as ? QByteArray::number(as->gid) : QByteArray("-"),
                                  QByteArray::number(qsizetype(tasks.size()))};
    for (const ChildTask& task : tasks)
        words.emplace_back(task.name());
    for (const QString& arg : args)
        words.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // What the test does to its own signals (an ignored SIGPIPE, a blocked SIGTERM) is not the task's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (error != 0) {
        closePipes();
        return;
    }
    m_pid = pid;
}

ChildProcess::~ChildProcess() {
    kill();
}

QByteArray ChildProcess::report() {
    QByteArray bytes;
    char c = 0;
    ssize_t n = 0;
    while (m_output >= 0 && ((n = ::read(m_output, &c, 1)) == 1 || (n < 0 && errno == EINTR))) {
        if (n != 1) continue;
        if (c == '\0') break;
        bytes.append(c);
    }
    return bytes;
}

bool ChildProcess::go() {
    return m_input >= 0 && writeAll(m_input, "g", 1);
}

bool ChildProcess::wait() {
    if (m_pid <= 0) return false;
    if (m_input >= 0) ::close(m_input);
    m_input = -1;
    char buffer[4096];
    ssize_t n = 0;
    while (m_output >= 0 &&
           ((n = ::read(m_output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    }
    closePipes();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ChildProcess::kill() {
    closePipes();
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

pid_t ChildProcess::release() {
    closePipes();
    return std::exchange(m_pid, -1);
}

void ChildProcess::closePipes() {
    for (int* fd : {&m_input, &m_output}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}
