#include "mNTService.h"

#include "launcher.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace mNTService {
namespace {

// One lock for the record and the event handles: the main thread and the service manager's
// threads both report states, and the main thread closes the handles the others read.
std::mutex g_mutex;
service::Status g_status;
bool g_registered = false;
Events g_events;

} // namespace

std::shared_ptr<service::Event> StartServiceThread() {
    auto ended = std::make_shared<service::Event>();
    {
        std::lock_guard lock(g_mutex);
        g_events = {std::make_shared<service::Event>(), std::make_shared<service::Event>(),
                    std::make_shared<service::Event>()};
    }
    try {
        // Detached: the thread ends when the service has stopped, or never, when the process
        // ends first; nobody joins it.
        std::thread(ServiceThreadMain, ended).detach();
    } catch (const std::system_error&) {
        ended->set();
    }
    return ended;
}

void ServiceThreadMain(std::shared_ptr<service::Event> ended) {
    service::runDispatcher(ServiceMain);
    ended->set();
}

void ServiceMain() {
    {
        std::lock_guard lock(g_mutex);
        g_status = service::Status{};
    }
    const bool registered = service::registerControlHandler(ServiceCtrlHandler);
    {
        std::lock_guard lock(g_mutex);
        g_registered = registered;
    }
    SetSvcState(service::StartPending);
    const Events events = CurrentEvents();
    if (events.start) events.start->set();
    if (!events.stop || !events.stopRequest) return;
    pollfd fds[2] = {{events.stop->descriptor(), POLLIN, 0}, {events.stopRequest->descriptor(), POLLIN, 0}};
    while (!events.stop->isSet()) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (!events.stopRequest->isSet() || events.stop->isSet()) continue;
        // The main thread ends the process on a stop request as soon as its stop timer runs. A
        // busy main thread gets kStopGraceMs; then the service stops from here, well within the
        // service manager's stop time-out.
        if (events.stop->wait(kStopGraceMs)) return;
        SetSvcState(service::Stopped);
        launcher::endStarted();
        ::_exit(EXIT_SUCCESS);
    }
}

void ServiceCtrlHandler(uint32_t control) {
    if (control == service::ControlStop || control == service::ControlShutdown) {
        SetSvcState(service::StopPending);
        if (const auto stopRequest = CurrentEvents().stopRequest) stopRequest->set();
        return;
    }
    SetSvcState(0);
}

void SetSvcState(uint32_t state) {
    // Sent under the lock, so reports from different threads reach the manager in order.
    std::lock_guard lock(g_mutex);
    if (!g_registered) return;
    if (state != 0) g_status.currentState = state;
    service::setStatus(g_status);
}

Events CurrentEvents() {
    std::lock_guard lock(g_mutex);
    return g_events;
}

void CloseEvents() {
    std::lock_guard lock(g_mutex);
    g_events = {};
}

} // namespace mNTService
