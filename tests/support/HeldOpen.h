#pragma once
// Holds a process where it opens a file or folder, for as long as the test looks at it: a
// short-lived process (one that empties a folder, say) or the moment between an open and what
// follows it (a file replaced while a reader has it open) stays put until the test lets it go.
//
// Through a fanotify permission event on the object itself (the mark follows it when it is
// renamed): the first open of it by a process that `wanted` picks waits in the kernel, before
// the open returns, until release(). With `entry`, the path is a folder and what is held is the
// first such open of its entry of that name, an existing file or one the open creates. Every other
// open goes on at once, the test's own included. Needs root (CAP_SYS_ADMIN).
//
//   HeldOpen held(folder, [&](pid_t pid) { return isTheRemover(pid); });
//   const pid_t remover = held.wait(60000); // it is now inside its open of `folder`
//   ... look at the process ...
//   held.release();

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

class HeldOpen {
public:
    HeldOpen(const std::string& path, std::function<bool(pid_t)> wanted, std::string entry = {})
        : m_wanted(std::move(wanted)), m_entry(std::move(entry)),
          m_fd(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)),
          m_stop(::eventfd(0, EFD_CLOEXEC)) {
        const uint64_t events = FAN_OPEN_PERM | (m_entry.empty() ? FAN_ONDIR : FAN_EVENT_ON_CHILD);
        if (m_fd < 0 || m_stop < 0 ||
            ::fanotify_mark(m_fd, FAN_MARK_ADD, events, AT_FDCWD, path.c_str()) != 0)
            return;
        m_valid = true;
        m_thread = std::thread([this] { answer(); });
    }
    ~HeldOpen() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        release();
        // Closing the group lets every open that still waits for it go on.
        if (m_fd >= 0) ::close(m_fd);
        if (m_stop >= 0) ::close(m_stop);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // False when the watch could not be set (errno says why).
    bool valid() const { return m_valid; }

    // Waits up to `ms` (with a negative `ms`, for as long as it takes) for the open it holds, or
    // until release(): the held process's id, or 0 when none came.
    pid_t wait(int ms) {
        std::unique_lock lock(m_mutex);
        const auto settled = [this] { return m_heldPid != 0 || m_done; };
        if (ms < 0)
            m_changed.wait(lock, settled);
        else
            m_changed.wait_for(lock, std::chrono::milliseconds(ms), settled);
        return m_heldPid;
    }

    // Lets the held open go on; opens from now on are not held.
    void release() {
        std::lock_guard lock(m_mutex);
        m_done = true;
        if (m_heldFd >= 0) {
            respond(m_heldFd, FAN_ALLOW);
            m_heldFd = -1;
        }
        m_changed.notify_all();
    }

private:
    void respond(int eventFd, uint32_t verdict) const {
        const fanotify_response response{eventFd, verdict};
        (void)!::write(m_fd, &response, sizeof response);
        ::close(eventFd);
    }

    // Whether the file open at `eventFd` is the entry asked for (any file where none was).
    bool isEntry(int eventFd) const {
        if (m_entry.empty()) return true;
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(eventFd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        if (n <= 0) return false;
        path[n] = '\0';
        const char* slash = std::strrchr(path, '/');
        return m_entry == (slash ? slash + 1 : path);
    }

    void answer() {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            for (auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(e, n);
                 e = FAN_EVENT_NEXT(e, n)) {
                if (e->fd < 0) continue;
                std::lock_guard lock(m_mutex);
                if (!m_done && m_heldPid == 0 && isEntry(e->fd) && m_wanted(e->pid)) {
                    m_heldPid = e->pid;
                    m_heldFd = e->fd;
                    m_changed.notify_all();
                } else {
                    respond(e->fd, FAN_ALLOW);
                }
            }
        }
    }

    std::function<bool(pid_t)> m_wanted;
    std::string m_entry;
    int m_fd;
    int m_stop;
    bool m_valid = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    pid_t m_heldPid = 0;
    int m_heldFd = -1;
    bool m_done = false;
};
