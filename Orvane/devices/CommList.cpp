#include "CommList.h"

#include "HttpData.h"
#include "serial.h"

namespace CommList {

QString ListComPorts() {
    QString json = QStringLiteral("[");
    bool first = true;
    for (const serial::PortInfo& port : serial::listPorts()) {
        if (port.friendlyName.isEmpty()) break;
        const QString name = port.portName.isEmpty() ? QStringLiteral("Err") : port.portName;
        if (!first) json += u',';
        first = false;
        json += QStringLiteral("{\"PName\":\"") + HttpData::JsonEscape(name) +
                QStringLiteral("\",\"FName\":\"") + HttpData::JsonEscape(port.friendlyName) +
                QStringLiteral("\",\"HWID\":\"") + HttpData::JsonEscape(port.hardwareId) +
                QStringLiteral("\"}");
    }
    return json + u']';
}

} // namespace CommList
