#pragma once
// The writer of an open port: sends the queued buffers in order, each completely, and reports
// when its queue runs empty. It blocks only in poll on its queue, the port and the close
// signal, so it ends as soon as the port is closed.

#include "PortThread.h"

#include <QByteArray>

#include <chrono>
#include <memory>

class PortLink;

class TWriteThread {
public:
    // Starts the writer; throws std::system_error when no thread can be made.
    explicit TWriteThread(std::shared_ptr<PortLink> link);
    // See PortThread::finish.
    bool finish(std::chrono::milliseconds wait) { return m_thread.finish(wait); }

private:
    static void run(const std::shared_ptr<PortLink>& link);
    static void postHangup(PortLink& link);
    // Writes all of `data`, waiting while the driver's queue is full. False when the port was
    // closed meanwhile or failed (a failure is reported as a hang-up).
    static bool writeAll(PortLink& link, const QByteArray& data);

    PortThread m_thread;
};
