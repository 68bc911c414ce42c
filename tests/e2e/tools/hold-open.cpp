// Holds a process where it opens a file or folder, for an end-to-end test that looks at a
// short-lived process (the removal of an old folder, say) while it is there:
//
//   hold-open PATH UID [PARENT [NAME]]
//
// What is held is the first open of PATH (with NAME, of PATH's entry NAME: an existing file or one
// the open creates, a program's next page, say) by a process whose effective user is UID and whose
// parent is PARENT, where given and not 0. Prints "watching" once the mark is set and "held <pid>"
// once it holds a process (process ids as this program's /proc shows them); lets it go and ends
// when its standard input closes. Ended any other way, it lets every open go on too (the kernel
// allows what a group that goes away still held). Needs root (CAP_SYS_ADMIN).
#include "HeldOpen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s PATH UID [PARENT [NAME]]\n", argv[0]);
        return 2;
    }
    const long uid = std::atol(argv[2]);
    const long parent = argc > 3 ? std::atol(argv[3]) : 0;
    HeldOpen held(
        argv[1], [uid, parent](pid_t pid) { return wanted(pid, uid, parent); }, argc > 4 ? argv[4] : "");
    if (!held.valid()) {
        std::fprintf(stderr, "hold-open: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);

    std::thread report([&held] {
        if (const pid_t pid = held.wait(-1)) {
            std::printf("held %d\n", int(pid));
            std::fflush(stdout);
        }
    });
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break; // the test lets it go
    }
    held.release();
    report.join();
    return 0;
}
