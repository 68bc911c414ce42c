#include "NTSvcCtrl.h"

#include "journal.h"
#include "launcher.h"
#include "mNTService.h"
#include "paths.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

NTSvcCtrl::NTSvcCtrl(QObject* parent) : QObject(parent), m_timerStop(new QTimer(this)) {
    m_timerStop->setInterval(500);
    connect(m_timerStop, &QTimer::timeout, this, &NTSvcCtrl::onTimerStop);
}

int NTSvcCtrl::StartAsService() {
    m_handlesClosed = false;
    m_thread = mNTService::StartServiceThread();
    const mNTService::Events events = mNTService::CurrentEvents();
    service::Event* const handles[] = {m_thread.get(), events.start.get()};
    if (MsgWaitObj(kInfinite, handles, 2) != 1) {
        mNTService::CloseEvents();
        return -1;
    }
    mNTService::SetSvcState(service::Running);
    m_timerStop->start();
    if (events.stopRequest && events.stopRequest->descriptor() >= 0) {
        m_stopWatch = new QSocketNotifier(events.stopRequest->descriptor(), QSocketNotifier::Read, this);
        connect(m_stopWatch, &QSocketNotifier::activated, this, &NTSvcCtrl::stopIfRequested);
    }
    bool success = false;
    emit Start(success);
    if (success) return 0;
    journalStop(QStringLiteral("Stopping: the service could not start"));
    mNTService::SetSvcState(service::Stopped);
    if (events.stop) events.stop->set();
    closeHandles();
    // The process ends at the next tick; a failure status lets the service manager show that
    // the service did not start, although it had reported RUNNING.
    m_exitCode = EXIT_FAILURE;
    return -2;
}

bool NTSvcCtrl::CheckIsNT() const {
    return true;
}

void NTSvcCtrl::setServiceName(const QString& sName) {
    m_serviceName = sName;
    m_programPath = paths::join(paths::programFolder(), QFileInfo(paths::programFile()).fileName());
}

int NTSvcCtrl::GetServiceStatus() const {
    const std::optional<service::State> state = service::serviceState(m_serviceName);
    return state ? static_cast<int>(*state) : 0;
}

bool NTSvcCtrl::IsInstall() const {
    return GetServiceConfig() == 0;
}

int NTSvcCtrl::GetServiceConfig() const {
    return service::serviceConfig(m_serviceName);
}

int NTSvcCtrl::Install() {
    return service::createService(m_serviceName, m_description, m_programPath);
}

int NTSvcCtrl::Uninstall() {
    return service::deleteService(m_serviceName);
}

int NTSvcCtrl::StartNTService() {
    return service::startService(m_serviceName);
}

int NTSvcCtrl::StopNTService() {
    return service::stopService(m_serviceName);
}

int NTSvcCtrl::MsgWaitObj(int Interval, service::Event* const* hObj, int nObj) {
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < nObj; ++i) {
        if (!hObj[i] || hObj[i]->descriptor() < 0) return kWaitFailed;
    }
    // A monotonic clock: no wrap to guard against.
    const auto deadline = clock::now() + std::chrono::milliseconds(Interval);
    while (true) {
        for (int i = 0; i < nObj; ++i) {
            if (hObj[i]->isSet()) return i;
        }
        int left = -1;
        if (Interval != kInfinite) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (ms <= 0) return kWaitTimeout;
            left = static_cast<int>(ms);
        }
        // Sleep in a nested event loop until an event is set or the time is up; whatever else
        // arrives meanwhile (sockets, timers) is served by the loop.
        QEventLoop loop;
        std::vector<std::unique_ptr<QSocketNotifier>> watches;
        for (int i = 0; i < nObj; ++i) {
            auto watch = std::make_unique<QSocketNotifier>(hObj[i]->descriptor(), QSocketNotifier::Read);
            QSocketNotifier* raw = watch.get();
            // A set event stays readable: stop watching it, or a wait nested inside this one
            // would be woken by it over and over.
            connect(raw, &QSocketNotifier::activated, &loop, [raw, &loop] {
                raw->setEnabled(false);
                loop.quit();
            });
            watches.push_back(std::move(watch));
        }
        QTimer timer;
        if (left >= 0) {
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(left);
        }
        loop.exec();
    }
}

void NTSvcCtrl::onTimerStop() {
    if (m_handlesClosed) endProcess();
    stopIfRequested();
}

// A tick used to wait up to a second for the request in a nested event loop. Every pause that the
// tick interrupted then lasted until that loop ended, a second longer than asked for; the watch on
// the request's descriptor reacts as soon, without nesting.
void NTSvcCtrl::stopIfRequested() {
    const mNTService::Events events = mNTService::CurrentEvents();
    if (!events.stopRequest || !events.stopRequest->isSet()) return;
    if (m_stopWatch) m_stopWatch->setEnabled(false);
    journalStop(QStringLiteral("Stopping on request"));
    mNTService::SetSvcState(service::Stopped);
    if (events.stop) events.stop->set();
    launcher::endStarted();
    closeHandles();
    endProcess();
}

// The counts of repeated lines belong before the stop, not after it.
void NTSvcCtrl::journalStop(const QString& text) {
    journal::flush();
    journal::line(text);
}

void NTSvcCtrl::closeHandles() {
    mNTService::CloseEvents();
    m_thread.reset();
    m_handlesClosed = true;
}

void NTSvcCtrl::endProcess() {
    // At once: no destructors, no closing of connections, ports or files; the end of the
    // process releases them.
    ::_exit(m_exitCode);
}
