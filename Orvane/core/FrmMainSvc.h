#pragma once
// Placeholder of the service's main window object: binds the listener only. The service-core
// work replaces this file with the real listener, slots and dispatcher.

#include <QObject>

class QTcpServer;

class FrmMainSvc : public QObject {
    Q_OBJECT
public:
    explicit FrmMainSvc(QObject* parent = nullptr);

    // Binds the listener to the first free port of 9132, 8332, 7566, 9666; true when bound.
    bool StartListen();

private:
    QTcpServer* m_listener = nullptr;
};
