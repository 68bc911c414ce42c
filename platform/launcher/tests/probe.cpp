// A program for the launcher's tests: writes what it was started with to the file named by its
// first argument, as "name=value" lines, in one step (temporary file and rename). When the
// environment names ORVANE_PROBE_WAIT_FOR, it first waits until that file exists.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (const char* wait = std::getenv("ORVANE_PROBE_WAIT_FOR")) {
        struct stat st {};
        for (int i = 0; i < 3000 && ::stat(wait, &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Descriptors beyond 0-2 that came with the program, apart from the one that lists them.
    std::string fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
            if (!fds.empty()) fds += ',';
            fds += std::to_string(fd);
        }
        ::closedir(d);
    }
    const std::string out = argv[1];
    const std::string tmp = out + ".part";
    std::ofstream f(tmp);
    f << "uid=" << ::getuid() << "\n"
      << "gid=" << ::getgid() << "\n";
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    f << "groups=";
    for (int i = 0; i < n; ++i)
        f << (i ? "," : "") << groups[i];
    f << "\n";
    char cwd[PATH_MAX] = {};
    f << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    const char* const streams[] = {"stdin", "stdout", "stderr"};
    for (int fd = 0; fd <= 2; ++fd) {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        f << streams[fd] << "="
          << (len > 0 ? std::string(target, static_cast<size_t>(len)) : std::string("?")) << "\n";
    }
    const mode_t mask = ::umask(0);
    f << "umask=" << std::oct << mask << std::dec << "\n";
    f << "ppid=" << ::getppid() << "\n"
      << "sid=" << ::getsid(0) << "\n";
    struct sigaction pipeAction {};
    ::sigaction(SIGPIPE, nullptr, &pipeAction);
    f << "sigpipe=" << (pipeAction.sa_handler == SIG_IGN ? "ignored" : "default") << "\n";
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    f << "sigterm=" << (sigismember(&blocked, SIGTERM) ? "blocked" : "open") << "\n";
    f << "fds=" << fds << "\n"
      << "argc=" << argc << "\n";
    for (int i = 0; i < argc; ++i)
        f << "arg" << i << "=" << argv[i] << "\n";
    for (char** e = environ; *e; ++e)
        f << "env." << *e << "\n";
    f.close();
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
