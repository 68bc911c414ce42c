#include "TGlobal.h"

#include "FileOperator.h"
#include "HttpData.h"
#include "ModGetPhysicalAddress.h"
#include "ReplyTime.h"
#include "httpInfoCtrl.h"
#include "paths.h"

QString TextStorePath(const QString& tfn) {
    QString name = tfn;
    name.replace(u'/', u'\\');
    name.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    name = HttpData::TrimSpaces(name).toString();
    if (name.contains(u'\\') || name.contains(u':')) return QString();
    // A control character (NUL included) cannot be part of a file name the store would find again.
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control) return QString();
    }
    return paths::join(paths::programFolder(), QStringLiteral("UTXT_N") + name + QStringLiteral(".txt"));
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
        const QString path = TextStorePath(curHttpInfo.Params(QStringLiteral("tfn"), wsDat));
        const bool ok = !path.isEmpty() &&
                        FileOperator::WriteTextFile(path, curHttpInfo.Params(QStringLiteral("d"), wsDat));
        return head + (ok ? u'1' : u'0') + QStringLiteral(",\"DT\":\"") + ReplyTimeText() +
               QStringLiteral("\"}");
    }
    if (sub == QStringLiteral("gettxt")) {
        const QString path = TextStorePath(curHttpInfo.Params(QStringLiteral("tfn"), wsDat));
        const QString text = path.isEmpty() ? QString() : FileOperator::ReadTextFile(path);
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
