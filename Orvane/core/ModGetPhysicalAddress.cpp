#include "ModGetPhysicalAddress.h"

#include "HttpData.h"
#include "netinfo.h"

#include <QStringList>

QString GetMacInfo() {
    QStringList elements;
    for (const netinfo::Adapter& a : netinfo::listAdapters()) {
        elements << QStringLiteral("{\"IP\":\"") + a.ip + QStringLiteral("\",\"DESC\":\"") +
                        HttpData::JsonEscape(a.description) + QStringLiteral("\",\"MAC\":\"") + a.mac +
                        QStringLiteral("\"}");
    }
    return u'[' + elements.join(u',') + u']';
}
