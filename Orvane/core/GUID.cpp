#include "GUID.h"

#include <QUuid>

QString NewClientId() {
    const QUuid id = QUuid::createUuid();
    if (id.isNull()) return QString();
    return QString::fromLatin1(id.toByteArray(QUuid::Id128)).toUpper();
}
