#include "ReplyTime.h"

#include <QDateTime>

QString ReplyTimeText() {
    // Reading the local time consults the time-zone file every time; a stream of events within
    // one second needs it once.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return text;
}
