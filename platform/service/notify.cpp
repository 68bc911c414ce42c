// The service side on systemd: the notify protocol and stop requests by signal.

#include "service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace service {
namespace {

// Signals reach the dispatcher through this pipe: writing one byte is all a signal handler
// can do safely. Created once and kept open for the life of the process.
int g_controlPipe[2] = {-1, -1};
std::once_flag g_signalsInstalled;
std::atomic<ControlHandler> g_handler{nullptr};

void onStopSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char control = signal == SIGTERM ? ControlStop : ControlShutdown;
    [[maybe_unused]] const ssize_t n = ::write(g_controlPipe[1], &control, 1);
    errno = savedErrno;
}

bool installSignalHandlers() {
    std::call_once(g_signalsInstalled, [] {
        if (::pipe2(g_controlPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
    return g_controlPipe[0] >= 0;
}

void drainControls() {
    unsigned char buffer[64];
    while (::read(g_controlPipe[0], buffer, sizeof buffer) > 0) {
    }
}

void deliverControls() {
    unsigned char buffer[64];
    ssize_t n;
    while ((n = ::read(g_controlPipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (const ControlHandler handler = g_handler.load()) handler(buffer[i]);
        }
    }
}

} // namespace

bool startedByManager() {
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

bool notify(const QByteArray& message) {
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    if (name.isEmpty() || (name[0] != '/' && name[0] != '@')) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path needs room for its terminating zero; an abstract name has none and starts with one.
    if (static_cast<size_t>(name.size()) + (name[0] == '/' ? 1 : 0) > sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
    } else {
        length += 1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const ssize_t sent = ::sendto(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    return sent == message.size();
}

bool setStatus(const Status& status) {
    switch (status.currentState) {
    case StartPending:
        return notify("STATUS=Starting");
    case Running:
        return notify("READY=1\nSTATUS=Running");
    case StopPending:
        return notify("STOPPING=1\nSTATUS=Stopping");
    case Stopped:
        return notify("STATUS=Stopped");
    default:
        return false;
    }
}

bool registerControlHandler(ControlHandler handler) {
    if (!handler) return false;
    g_handler.store(handler);
    return true;
}

int runDispatcher(ServiceMainFunction serviceMain) {
    if (!startedByManager()) return ErrorFailedServiceControllerConnect;
    if (!serviceMain || !installSignalHandlers()) return ErrorGenFailure;
    // A request left over from an earlier run in this process belongs to no service now.
    drainControls();

    Event mainEnded;
    std::thread serviceThread([serviceMain, &mainEnded] {
        serviceMain();
        mainEnded.set();
    });
    pollfd fds[2] = {{g_controlPipe[0], POLLIN, 0}, {mainEnded.descriptor(), POLLIN, 0}};
    while (true) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Nothing can be delivered any more; the service still ends when its entry returns.
            mainEnded.wait(-1);
            break;
        }
        if (fds[0].revents & POLLIN) deliverControls();
        if (fds[1].revents & POLLIN) break;
    }
    serviceThread.join();
    g_handler.store(nullptr);
    return ErrorSuccess;
}

} // namespace service
