// A plug-in program for the tests of the plug-in bridge. Started with "/" and a sub-command, it
// answers in the mailbox "config.xml" of its own folder as the sub-command asks:
//   /stat3    STAT 3, return {"RSTAT":0}
//   /empty    STAT 1, an empty return
//   /notjson  STAT 1, a return that is no JSON object
//   /silent   nothing at all
//   /echo…    after 1.5 s: STAT 1, return {"ARG":"<its command line>","METHOD":"<the mailbox's Method>"}
//   /twostep  writes the mailbox as many plug-ins do, with a plain open and two writes 1 s apart:
//             STAT 1, return {"ARG":"/twostep"}
//   /late     after 10 s, later than the bridge waits: STAT 1, return {"ARG":"/late","LATE":"<a secret>"}
//   /stay     STAT 1, return {"ARG":"/stay"}, then stays running as a resident plug-in does, until
//             it is ended (at most 10 minutes); also when its mailbox cannot be written
//   anything else: STAT 9, return {"ARG":"<its command line>"}
#include "PluginMailbox.h"
#include "cXmlOperation.h"
#include "paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList words = app.arguments();
    words.removeFirst();
    const QString command = words.join(u' ');
    if (command == QStringLiteral("/silent")) return 0;
    if (command == QStringLiteral("/twostep")) {
        // The file stands truncated, then half written, while the bridge reads it.
        QFile file(PluginMailbox::In(paths::programFolder()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
        file.write("<?xml version=\"1.0\"?>\n<Root><STAT>1</STAT>");
        file.flush();
        QThread::msleep(1000);
        file.write("<return>{\"ARG\":\"/twostep\"}</return></Root>\n");
        return 0;
    }
    if (command == QStringLiteral("/late")) QThread::msleep(10000);

    cXmlOperation mailbox;
    mailbox.XmlPath(PluginMailbox::In(paths::programFolder()));
    QString stat = QStringLiteral("1");
    QString answer;
    if (command == QStringLiteral("/stat3")) {
        stat = QStringLiteral("3");
        answer = QStringLiteral("{\"RSTAT\":0}");
    } else if (command == QStringLiteral("/notjson")) {
        answer = QStringLiteral("no object");
    } else if (command.startsWith(QStringLiteral("/echo"))) {
        QThread::msleep(1500);
        mailbox.Reload();
        answer = QStringLiteral("{\"ARG\":\"%1\",\"METHOD\":\"%2\"}")
                     .arg(command, mailbox.GetString(PluginMailbox::kMethod));
    } else if (command == QStringLiteral("/late")) {
        answer = QStringLiteral("{\"ARG\":\"/late\",\"LATE\":\"card of an earlier caller\"}");
    } else if (command == QStringLiteral("/stay")) {
        answer = QStringLiteral("{\"ARG\":\"/stay\"}");
    } else if (command != QStringLiteral("/empty")) {
        stat = QStringLiteral("9");
        answer = QStringLiteral("{\"ARG\":\"%1\"}").arg(command);
    }
    mailbox.SetString(PluginMailbox::kReturn, answer);
    mailbox.SetString(PluginMailbox::kStat, stat);
    mailbox.SaveXml();
    if (command == QStringLiteral("/stay")) QThread::sleep(600);
    return 0;
}
