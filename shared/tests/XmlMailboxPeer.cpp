// The other side of the XML mailbox in the tests, as a plug-in program plays it: reads the
// method that the service left in the mailbox named by its first argument, answers and sets
// the status, and saves the mailbox.
#include "PluginMailbox.h"
#include "cXmlOperation.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    cXmlOperation mailbox;
    mailbox.XmlPath(QString::fromLocal8Bit(argv[1]));
    const QString method = mailbox.GetString(PluginMailbox::kMethod);
    if (mailbox.GetString(PluginMailbox::kStat) != PluginMailbox::kUnanswered) return 3;
    mailbox.SetString(PluginMailbox::kReturn,
                      QStringLiteral(u"{\"method\":\"%1\",\"name\":\"\u5F20\u4E09\"}").arg(method));
    mailbox.SetString(PluginMailbox::kStat, QStringLiteral("1"));
    mailbox.SaveXml();
    return 0;
}
