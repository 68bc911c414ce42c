// pty-relay: a serial device for end-to-end tests and benchmarks, made of a pseudo-terminal pair.
// The device end is what the service opens as a port (register it as an alias, e.g.
// ORVANE_PORT_ALIASES=COM3=<path>); the peer end plays the device on the other side of the cable
// and is relayed over the standard streams: bytes on stdin go to the port, bytes the port sends
// come out on stdout. The first line on stdout, before any relayed byte, is the device end's path.
// Ends when stdin closes.
//
// The relay keeps the device end open itself (without reading from it), so the peer end never
// sees a hang-up while the service has the port closed, and bytes sent then wait for its next open.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

int main() {
    const int peer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (peer < 0 || ::grantpt(peer) != 0 || ::unlockpt(peer) != 0 ||
        ::ptsname_r(peer, name, sizeof name) != 0) {
        std::perror("pty-relay");
        return 1;
    }
    const int device = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device < 0) {
        std::perror("pty-relay: device end");
        return 1;
    }
    // Raw until the service sets the port up: nothing echoed or translated meanwhile.
    termios t{};
    if (::tcgetattr(device, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(device, TCSANOW, &t);
    }
    std::printf("%s\n", name);
    std::fflush(stdout);

    char buf[65536];
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {peer, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(peer, buf, sizeof buf);
            if (n > 0 && !writeAll(STDOUT_FILENO, buf, n)) return 0;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
            if (n > 0 && !writeAll(peer, buf, n)) return 1;
        }
    }
}
