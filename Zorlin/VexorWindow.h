#pragma once
// The engine's hidden window: the object on the engine's creating thread to which the port's
// threads post what they have to report. Each post runs later on that thread, from its event
// loop, in the order it was posted.

#include <QObject>

#include <functional>

class Vexor;

class VexorWindow final : public QObject {
public:
    explicit VexorWindow(Vexor* engine);

    // Runs `call` with the engine on the window's thread. May be called from any thread; calls
    // posted after the engine went away are dropped.
    void post(std::function<void(Vexor&)> call);

    // The engine is going away: later calls are dropped, and the window deletes itself once no
    // call of it is running any more (an event handler may destroy the engine).
    void engineGone();

private:
    void dispatch(const std::function<void(Vexor&)>& call);

    Vexor* m_engine;
    int m_running = 0;
};
