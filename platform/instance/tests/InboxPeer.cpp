// Both ends of an inbox hand-over, as separate processes for the tests.
//   InboxPeer serve <folder> <ms>   listens as the inbox of this process; prints "ready" once it
//                                   listens. Each command: appends it as a line to
//                                   <folder>/began.txt, waits <ms>, then appends it to
//                                   <folder>/ran.txt; "/crash" ends the process at once
//                                   instead, "/quit" ends it after the acknowledgement.
//   InboxPeer send <folder> <id> <command> <ms>
//                                   hands the command over; exit code 0 done, 1 unreachable,
//                                   2 unanswered.
#include "instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("serve")) {
        const QString folder = args[2];
        const int ms = args[3].toInt();
        instance::Inbox inbox([&](const QString& command) {
            if (command == QStringLiteral("/crash")) ::_exit(3);
            QFile began(folder + QStringLiteral("/began.txt"));
            if (began.open(QIODevice::Append)) began.write(command.toUtf8() + '\n');
            began.close();
            QThread::msleep(ms);
            QFile ran(folder + QStringLiteral("/ran.txt"));
            if (ran.open(QIODevice::Append)) ran.write(command.toUtf8() + '\n');
            if (command == QStringLiteral("/quit")) QCoreApplication::exit(0);
        });
        if (!inbox.listen(folder)) return 4;
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (args.size() == 6 && args[1] == QStringLiteral("send"))
        return int(instance::handOver(args[2], args[3].toLongLong(), args[4], args[5].toInt()));
    return 5;
}
