#include "FrmMainSvc.h"

#include <QTcpServer>

FrmMainSvc::FrmMainSvc(QObject* parent) : QObject(parent), m_listener(new QTcpServer(this)) {}

bool FrmMainSvc::StartListen() {
    for (quint16 port : {9132, 8332, 7566, 9666}) {
        if (m_listener->listen(QHostAddress::Any, port)) return true;
    }
    return false;
}
