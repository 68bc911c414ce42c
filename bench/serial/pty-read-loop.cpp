// The yardstick of the serial bench: how fast bytes cross a pseudo-terminal with nothing but a
// read loop on the device end. A thread writes the bytes into the peer end in 64 KiB pieces; the
// main thread reads the device end (raw, as a port is set up) with poll and read until all came.
//   pty-read-loop <megabytes>
// Prints one JSON line: {"bytes":...,"seconds":...,"mbPerSecond":...}.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const long long total = (argc > 1 ? std::atoll(argv[1]) : 8) * 1024 * 1024;
    const int peer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (peer < 0 || ::grantpt(peer) != 0 || ::unlockpt(peer) != 0 ||
        ::ptsname_r(peer, name, sizeof name) != 0)
        return 1;
    const int device = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) return 1;
    termios t{};
    ::tcgetattr(device, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(device, TCSANOW, &t);

    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        std::vector<char> piece(65536, 'x');
        for (long long done = 0; done < total;) {
            const ssize_t n = ::write(peer, piece.data(), size_t(std::min<long long>(total - done, 65536)));
            if (n > 0) done += n;
        }
    });
    std::vector<char> buf(65536);
    long long got = 0;
    while (got < total) {
        pollfd p{device, POLLIN, 0};
        ::poll(&p, 1, -1);
        const ssize_t n = ::read(device, buf.data(), buf.size());
        if (n > 0) got += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    std::printf("{\"bytes\":%lld,\"seconds\":%.6f,\"mbPerSecond\":%.3f}\n", got, seconds,
                got / seconds / 1048576.0);
    return 0;
}
