// Holds a process where it opens a file or folder, for an end-to-end test that looks at a
// short-lived process (the removal of an old folder, say) while it is there:
//
//   hold-open PATH UID [PARENT [NAME]]
//
// Through a fanotify permission event on PATH itself (the mark follows it when it is renamed): the
// first open of it by a process whose effective user is UID (and whose parent is PARENT, where
// given and not 0) waits in the kernel, before its open returns, until this program lets it go.
// With NAME, PATH is a folder, and what is held is the first such open of its entry NAME, an
// existing file or one the open creates (a program's next page, say). Every other open goes on
// at once. Prints "watching" once the mark is set and "held <pid>" once it holds a
// process (process ids as this program's /proc shows them); lets it go and ends when its standard
// input closes. Ended any other way, it lets every open go on too (the kernel allows what a group
// that goes away still held). Needs root (CAP_SYS_ADMIN).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The value of the field `name` of /proc/<pid>/status ("Uid", "PPid"), or "" when it is gone.
std::string statusField(pid_t pid, const char* name) {
    const std::string file = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(file.c_str(), "re");
    if (!f) return {};
    char line[512];
    std::string value;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = line + length + 1;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Whether process `pid` runs with the effective user `uid` and, where `parent` is not 0, is a
// child of `parent`.
bool wanted(pid_t pid, long uid, long parent) {
    long real = -1, effective = -1;
    if (std::sscanf(statusField(pid, "Uid").c_str(), "%ld %ld", &real, &effective) != 2 || effective != uid)
        return false;
    return parent == 0 || std::atol(statusField(pid, "PPid").c_str()) == parent;
}

// Whether the file open at `fd` has the name `name` in its folder (any name where `name` is empty).
bool named(int fd, const char* name) {
    if (!*name) return true;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

void respond(int group, int eventFd, unsigned verdict) {
    const fanotify_response response{eventFd, verdict};
    (void)!::write(group, &response, sizeof response);
    ::close(eventFd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s PATH UID [PARENT [NAME]]\n", argv[0]);
        return 2;
    }
    const long uid = std::atol(argv[2]);
    const long parent = argc > 3 ? std::atol(argv[3]) : 0;
    const char* name = argc > 4 ? argv[4] : "";
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    const uint64_t events = FAN_OPEN_PERM | (*name ? FAN_EVENT_ON_CHILD : FAN_ONDIR);
    if (group < 0 || ::fanotify_mark(group, FAN_MARK_ADD, events, AT_FDCWD, argv[1]) != 0) {
        std::fprintf(stderr, "hold-open: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);

    int held = -1;
    bool done = false;
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{group, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            char c;
            const ssize_t n = ::read(0, &c, 1);
            if (n <= 0) break; // the test lets it go
        }
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(group, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
             e = FAN_EVENT_NEXT(e, n)) {
            if (e->fd < 0) continue;
            if (!done && held < 0 && named(e->fd, name) && wanted(e->pid, uid, parent)) {
                held = e->fd;
                done = true;
                std::printf("held %d\n", int(e->pid));
                std::fflush(stdout);
            } else {
                respond(group, e->fd, FAN_ALLOW);
            }
        }
    }
    if (held >= 0) respond(group, held, FAN_ALLOW);
    ::close(group);
    return 0;
}
