#pragma once
// The service host: installs, removes and starts the program as the service ORVANE, and runs it
// as that service once the service manager has started it.
//
// The service manager's threads live in mNTService; this object runs on the main thread. It
// reports RUNNING, raises Start, and from then on watches for the stop request (SIGTERM: stop;
// SIGINT: shutdown): the request is acted on as soon as the main thread serves its events, and a
// 500 ms timer looks once more on every tick. The watch never waits inside an event loop of its
// own, so it never holds up a pause that it interrupts. On a stop it reports STOPPED, ends the
// programs it started that still run (none outlives the service, started by a service manager or
// not) and ends the process at once, closing no connection, port or file.

#include "service.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;

class NTSvcCtrl : public QObject {
    Q_OBJECT
public:
    // Results of MsgWaitObj besides a handle's index.
    static constexpr int kWaitTimeout = 258;
    static constexpr int kWaitFailed = -1;
    // MsgWaitObj's interval for no time limit.
    static constexpr int kInfinite = -1;

    explicit NTSvcCtrl(QObject* parent = nullptr);

    // Runs the service when the service manager started this process. Returns only once that is
    // settled: 0 the service runs and its Start handler reported success; -1 the process was not
    // started by the service manager; -2 it was, but the Start handler reported failure, and the
    // process ends at the next tick of the stop timer with a failure status.
    int StartAsService();

    // True where services are supported, which is always the case here.
    bool CheckIsNT() const;

    // The service's name; setting it also fixes the program path that Install registers: the
    // folder and file name of the running program.
    QString ServiceName() const { return m_serviceName; }
    void setServiceName(const QString& sName);
    // Kept for callers; the unit shows the description instead.
    QString DisplayName() const { return m_displayName; }
    void setDisplayName(const QString& sdName) { m_displayName = sdName; }
    // The description registered at installation.
    QString description() const { return m_description; }
    void setDescription(const QString& sDesc) { m_description = sDesc; }

    // The service's current state (1 stopped, 2 starting, 3 stopping, 4 running); 0 when it
    // cannot be read.
    int GetServiceStatus() const;
    // True when the service is installed (GetServiceConfig gives 0).
    bool IsInstall() const;
    // 0 when the service's configuration can be read, else the Win32 error.
    int GetServiceConfig() const;

    // Each gives 0 on success, else the Win32 error of the step that failed.
    // Install: creates the service, started with the machine, running the program path as root.
    int Install();
    // Uninstall: stops the service (whatever the outcome) and deletes it.
    int Uninstall();
    int StartNTService();
    int StopNTService();

    // Waits until one of the `nObj` events of `hObj` is set or `Interval` ms have passed (-1: no
    // limit), serving the thread's events meanwhile; it never spins. Returns the index of the
    // first set event, kWaitTimeout, or kWaitFailed for a missing event.
    int MsgWaitObj(int Interval, service::Event* const* hObj, int nObj);

signals:
    // Raised once the service manager has started the service and RUNNING is reported; a
    // handler sets `Success` (false when raised) to whether the service could start. Connect
    // it directly.
    void Start(bool& Success);

private:
    void onTimerStop();
    void stopIfRequested();
    void journalStop(const QString& text);
    void closeHandles();
    [[noreturn]] void endProcess();

    QString m_serviceName;
    QString m_displayName;
    QString m_description;
    QString m_programPath;
    QTimer* m_timerStop;
    QSocketNotifier* m_stopWatch = nullptr;   // readable once the stop request is set
    std::shared_ptr<service::Event> m_thread; // the dispatcher thread: set once it has ended
    bool m_handlesClosed = false;
    int m_exitCode = 0;
};
