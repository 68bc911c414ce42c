#pragma once
// The reader of an open port: gathers received bytes into reads of up to 4096 bytes that the
// read time-outs end, watches the line's event counts, and posts both to the engine. It blocks
// only in poll on the port and the close signal, so it ends as soon as the port is closed. When
// the engine's thread lags more than PortLink::kMaxPendingReceive bytes behind, reception ends
// with the hang-up request (the port stays open, receiving nothing until it is opened again).

#include "PortThread.h"
#include "serial.h"

#include <chrono>
#include <cstdint>
#include <memory>

class PortLink;

// What the line did between two readings of its event counts.
struct LineEvents {
    uint32_t errors = 0;     // LineError flags; 0 when no receive error happened
    uint32_t modemState = 0; // ModemState code; 0 when there is nothing to report
};

class TReadThread {
public:
    static constexpr int kReadSize = 4096;
    // How often the line's event counts are read while the driver keeps them. The counts add
    // up every event, so none is missed between readings, however short.
    static constexpr std::chrono::milliseconds kLinePollInterval{20};

    // Starts reading; throws std::system_error when no thread can be made.
    explicit TReadThread(std::shared_ptr<PortLink> link);
    // See PortThread::finish.
    bool finish(std::chrono::milliseconds wait) { return m_thread.finish(wait); }

    // The events that the change from `before` to `after` reports: receive errors (frame,
    // overrun, parity, driver buffer overrun; a break that came with them adds its flag), and
    // the modem-state code of ModemState.
    static LineEvents decodeLineEvents(const serial::LineCounters& before, const serial::LineCounters& after);

private:
    static void run(const std::shared_ptr<PortLink>& link);
    static void postHangup(PortLink& link);

    PortThread m_thread;
};
