#pragma once
// Reads what the launcher's probe program wrote (see probe.cpp).

#include "EventWait.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>

struct ProbeOutput {
    QHash<QString, QString> values; // uid, gid, groups, cwd, stdin, ppid, sid, argc, arg0, ...
    QHash<QString, QString> env;

    // Waits up to 20 s for the file, serving this thread's events; empty when it did not come.
    static ProbeOutput waitFor(const QString& path) {
        ProbeOutput out;
        waitUntil([&] { return QFileInfo::exists(path); });
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromLocal8Bit(raw);
            if (line.startsWith(QLatin1String("env."))) {
                const qsizetype eq = line.indexOf(u'=');
                out.env.insert(line.mid(4, eq - 4), line.mid(eq + 1));
            } else if (const qsizetype eq = line.indexOf(u'='); eq > 0) {
                out.values.insert(line.left(eq), line.mid(eq + 1));
            }
        }
        return out;
    }

    QStringList arguments() const {
        QStringList args;
        const int argc = values.value(QStringLiteral("argc")).toInt();
        for (int i = 0; i < argc; ++i)
            args.append(values.value(QStringLiteral("arg%1").arg(i)));
        return args;
    }
};
