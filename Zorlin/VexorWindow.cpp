#include "VexorWindow.h"

VexorWindow::VexorWindow(Vexor* engine) : m_engine(engine) {}

void VexorWindow::post(std::function<void(Vexor&)> call) {
    // Posted with the window as context: if the window is deleted first, Qt drops the call.
    QMetaObject::invokeMethod(
        this, [this, call = std::move(call)] { dispatch(call); }, Qt::QueuedConnection);
}

void VexorWindow::engineGone() {
    m_engine = nullptr;
    if (m_running > 0)
        deleteLater();
    else
        delete this;
}

void VexorWindow::dispatch(const std::function<void(Vexor&)>& call) {
    if (!m_engine) return;
    ++m_running;
    call(*m_engine);
    --m_running;
}
