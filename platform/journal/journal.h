#pragma once
// The service's journal: lines on standard error, which systemd hands to the journal and which a
// person who starts the program by hand sees in the terminal.
//
// A line that repeats an earlier one within the repeat window is not written again but counted.
// When the window has passed, the count is written as "<line> (repeated N more times)" and a new
// window begins, so a flood of one failure costs one line and a summary per window. A line that
// did not come again within its window is forgotten: its next arrival is written in full. At
// most kTrackedLines different lines are tracked; beyond that the oldest is dropped, its count
// written first.
//
// Summaries are written by a timer on the thread of the application object, when there is one;
// otherwise at the next line or at flush().

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace journal {

constexpr int kTrackedLines = 64;
constexpr std::chrono::milliseconds kDefaultRepeatWindow{30000};

// Writes `text` as one line (line breaks in it become blanks), or counts it as a repeat. Safe to
// call from any thread.
void line(const QString& text);

// Writes the counts of every repeat not yet reported; for a process that is about to end.
void flush();

// Where lines go: standard error unless replaced; an empty sink restores it. The sink receives
// each line with its line break.
using Sink = std::function<void(const QByteArray& line)>;
void setSink(Sink sink);

// The repeat window (kDefaultRepeatWindow unless changed). Changing it forgets every tracked line
// without reporting its count.
void setRepeatWindow(std::chrono::milliseconds window);

} // namespace journal
