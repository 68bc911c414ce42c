#pragma once
// The time stamp of replies and events.

#include <QString>

// The local date and time now as "yyyy-MM-dd HH:mm:ss" (the "DT" member).
QString ReplyTimeText();
