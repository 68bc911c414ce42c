#pragma once
// The part of the service host that the service manager's threads run: the dispatcher thread,
// the service entry and the control handler. They touch only the status record and the three
// events below; everything else happens on the main thread (NTSvcCtrl).

#include "service.h"

#include <cstdint>
#include <memory>

namespace mNTService {

// The events shared with the service manager's threads, all manual reset. A closed event is a
// null pointer; a thread that took a copy keeps its event alive until it is done with it.
struct Events {
    std::shared_ptr<service::Event> start;       // set by the service entry once it has registered
    std::shared_ptr<service::Event> stop;        // set by the main thread when the service ends
    std::shared_ptr<service::Event> stopRequest; // set by the control handler on stop or shutdown
};

// Creates the three events and the dispatcher thread, which runs at once. Returns the thread's
// handle: an event that is set when the thread has ended.
std::shared_ptr<service::Event> StartServiceThread();

// The dispatcher thread: runs the service dispatcher until the service has stopped, or returns
// at once when the process was not started by the service manager; then sets `ended`.
void ServiceThreadMain(std::shared_ptr<service::Event> ended);

// How long after a stop request the service entry waits for the main thread to end the process.
inline constexpr int kStopGraceMs = 1000;

// The service entry: registers the control handler, reports START_PENDING, sets the start event
// and waits for the stop event. Once a stop is requested it waits kStopGraceMs at most: a main
// thread still busy then does not hold the stop, and the entry reports STOPPED and ends the
// process itself (closing nothing, as the main thread's stop does).
void ServiceMain();

// Stop and shutdown report STOP_PENDING and set the stop-request event; any other control
// reports the current state again.
void ServiceCtrlHandler(uint32_t control);

// Reports a state (0 keeps the current one) with the whole status record. Safe from any thread.
void SetSvcState(uint32_t state);

// The module's events, as copies.
Events CurrentEvents();

// Closes the module's events.
void CloseEvents();

} // namespace mNTService
