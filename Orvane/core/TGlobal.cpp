#include "TGlobal.h"

#include "HttpData.h"
#include "ModGetPhysicalAddress.h"
#include "ReplyTime.h"
#include "TextStore.h"
#include "httpInfoCtrl.h"
#include "paths.h"

QString TextStorePath(const QString& tfn) {
    return TextStore(paths::programFolder()).PathOf(tfn);
}

QString DoGlobalMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    const QString sub = curHttpInfo.GetPath(1, wsDat).toLower();
    const QString head =
        QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) + QStringLiteral("\",\"STAT\":");

    if (sub == QStringLiteral("getmac")) {
        return head + QStringLiteral("1,\"MACINFO\":") + GetMacInfo() + QStringLiteral(",\"DT\":\"") +
               ReplyTimeText() + QStringLiteral("\"}");
    }
    if (sub == QStringLiteral("settxt")) {
        const bool ok = TextStore(paths::programFolder())
                            .Write(curHttpInfo.Params(QStringLiteral("tfn"), wsDat),
                                   curHttpInfo.Params(QStringLiteral("d"), wsDat));
        return head + (ok ? u'1' : u'0') + QStringLiteral(",\"DT\":\"") + ReplyTimeText() +
               QStringLiteral("\"}");
    }
    if (sub == QStringLiteral("gettxt")) {
        const QString text =
            TextStore(paths::programFolder()).Read(curHttpInfo.Params(QStringLiteral("tfn"), wsDat));
        const QString escaped = HttpData::JsonEscape(text);
        // Built in one buffer: a stored text may be megabytes long.
        QString reply;
        reply.reserve(head.size() + escaped.size() + 48);
        reply += head;
        reply += QStringLiteral("1,\"TEXT\":\"");
        reply += escaped;
        reply += QStringLiteral("\",\"DT\":\"");
        reply += ReplyTimeText();
        reply += QStringLiteral("\"}");
        return reply;
    }
    return QString();
}
