// notify-listen: the service manager's end of systemd's notify protocol, for end-to-end tests. It
// binds a datagram socket at the path given as its argument (the value for NOTIFY_SOCKET) and
// writes every message it receives to stdout, each line of a message as a line. The first line,
// "bound", comes once the socket is ready. Ends when stdin closes, once it has written what had
// arrived by then (the last words of a service that has ended, say).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: notify-listen <socket path>\n");
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) {
        std::fprintf(stderr, "notify-listen: path too long\n");
        return 2;
    }
    std::strcpy(address.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("notify-listen");
        return 1;
    }
    std::printf("bound\n");
    std::fflush(stdout);

    char message[4096];
    // Writes the messages that have arrived; false once none is left.
    const auto writeArrived = [&] {
        const ssize_t n = ::recv(fd, message, sizeof message, MSG_DONTWAIT);
        if (n < 0) return errno == EINTR;
        std::fwrite(message, 1, size_t(n), stdout);
        if (n == 0 || message[n - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
        return true;
    };
    pollfd watched[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (watched[0].revents & POLLIN) writeArrived();
        if (watched[1].revents != 0) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0) {
                while (writeArrived()) {
                }
                return 0;
            }
        }
    }
}
