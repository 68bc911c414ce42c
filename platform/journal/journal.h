#pragma once
// The service's journal: lines on standard error, which systemd hands to the journal and which a
// person who starts the program by hand sees in the terminal.
//
// Lines may hold what a page sent (a program's name), so nothing in a line reaches the terminal
// as a control: a backslash is written as "\\", TAB, CR and LF as "\t", "\r" and "\n", the other
// control characters below U+0080 (C0 and DEL) as "\xHH", the C1 controls U+0080..U+009F and the
// line and paragraph separators U+2028 and U+2029 as "\uHHHH" (hexadecimal, lower case). Every
// other character is written as it is, in UTF-8; an escaped line reads back unambiguously. A text
// longer than kMaxLineLength characters once escaped is cut there, ending in
// " [N more characters cut]" (N counted in the text as given); a summary adds its count to that.
//
// A line that repeats an earlier one within the repeat window is not written again but counted.
// When the window has passed, the count is written as "<line> (repeated N more times)" and a new
// window begins, so a flood of one failure costs one line and a summary per window. A line that
// did not come again within its window is forgotten: its next arrival is written in full. At
// most kTrackedLines different lines and kinds are tracked; beyond that the oldest is dropped,
// its count written first.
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
constexpr int kMaxLineLength = 1000;

// Writes `text` as one line, or counts it as a repeat. Safe to call from any thread.
void line(const QString& text);

// A line whose text holds outside input (a page's program name): lines of one kind are counted
// together, whatever their texts. The first line of a kind within a repeat window is written in
// full; the others are counted, and when the window has passed one summary follows,
// "<kind> (N more of this kind, the last: <text>)", with the kind and the last text cut to a
// quarter and a half of kMaxLineLength. So a page that varies the names it sends still costs
// one line and a summary per window. `kind` names the failure in words of the code's own (say
// "Cannot start a program: no such program file"), never outside input. Safe to call from any
// thread.
void lineOfKind(const QString& kind, const QString& text);

// Writes the counts of every repeat not yet reported; for a process that is about to end.
void flush();

// Where lines go: standard error unless replaced; an empty sink restores it. The sink receives
// each line with its line break.
using Sink = std::function<void(const QByteArray& line)>;
void setSink(Sink sink);

// The repeat window (kDefaultRepeatWindow unless changed). Changing it forgets every tracked line
// and kind without reporting its count.
void setRepeatWindow(std::chrono::milliseconds window);

} // namespace journal
