// The journal on standard error, with control characters escaped and repeats counted instead of
// written.

#include "journal.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace journal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kKindLength = kMaxLineLength / 4;
constexpr qsizetype kLastTextLength = kMaxLineLength / 2;

// A line written, or a kind of lines. `key` is the line as written, or the kind as its summary
// names it; `last` is the text of the last counted line of a kind, as its summary shows it.
struct Tracked {
    QString key;
    bool ofKind = false;
    QString last;
    Clock::time_point windowStart;
    qint64 repeats = 0;
};

struct State {
    std::mutex mutex;
    Sink sink;
    std::chrono::milliseconds window = kDefaultRepeatWindow;
    std::vector<Tracked> lines;
};

// Never destroyed: a thread may still write while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// How the character at `at` of `text` is written; `width` is set to the number of UTF-16 units
// it takes there (2 for a surrogate pair).
QString escaped(const QString& text, qsizetype at, qsizetype& width) {
    width = 1;
    const char16_t c = text.at(at).unicode();
    switch (c) {
    case u'\\':
        return QStringLiteral("\\\\");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    default:
        break;
    }
    if (c < 0x20 || c == 0x7f) return QStringLiteral("\\x%1").arg(int(c), 2, 16, QChar(u'0'));
    if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029)
        return QStringLiteral("\\u%1").arg(int(c), 4, 16, QChar(u'0'));
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        width = 2;
        return text.mid(at, 2);
    }
    return QString(QChar(c));
}

// `text` escaped; when that is longer than `maxLength`, cut where the rest and the mark fit. An
// escape or a surrogate pair is never split.
QString clean(const QString& text, qsizetype maxLength) {
    constexpr qsizetype kMarkRoom = 40; // " [N more characters cut]" for any N
    QString out;
    qsizetype cutText = -1; // where a cut would begin, in the text and in `out`
    qsizetype cutOut = -1;
    qsizetype width = 1;
    for (qsizetype at = 0; at < text.size(); at += width) {
        const QString piece = escaped(text, at, width);
        if (cutOut < 0 && out.size() + piece.size() > maxLength - kMarkRoom) {
            cutText = at;
            cutOut = out.size();
        }
        if (out.size() + piece.size() > maxLength) {
            out.truncate(cutOut);
            return out + QStringLiteral(" [%1 more characters cut]").arg(text.size() - cutText);
        }
        out += piece;
    }
    return out;
}

void writeStandardError(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(STDERR_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
}

// Called with the mutex held, so that lines keep the order in which they were decided on.
void emitLine(State& s, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    if (s.sink)
        s.sink(bytes);
    else
        writeStandardError(bytes);
}

// Put together by concatenation: a "%2" in a page's name is no place marker.
void emitSummary(State& s, const Tracked& t) {
    const QString count = QString::number(t.repeats);
    if (t.ofKind)
        emitLine(s, t.key + QStringLiteral(" (") + count + QStringLiteral(" more of this kind, the last: ") +
                        t.last + u')');
    else
        emitLine(s, t.key + QStringLiteral(" (repeated ") + count +
                        (t.repeats == 1 ? QStringLiteral(" more time)") : QStringLiteral(" more times)")));
}

// Reports the lines whose window has ended; those that did not come again are forgotten.
void reportDue(State& s, Clock::time_point now) {
    for (auto it = s.lines.begin(); it != s.lines.end();) {
        if (now - it->windowStart < s.window) {
            ++it;
        } else if (it->repeats > 0) {
            emitSummary(s, *it);
            it->repeats = 0;
            it->windowStart = now;
            ++it;
        } else {
            it = s.lines.erase(it);
        }
    }
}

// The time until the next window with counted repeats ends, if any.
std::optional<Clock::duration> nextDue(const State& s, Clock::time_point now) {
    std::optional<Clock::duration> next;
    for (const Tracked& t : s.lines) {
        if (t.repeats == 0) continue;
        const Clock::duration left = std::max(Clock::duration::zero(), t.windowStart + s.window - now);
        if (!next || left < *next) next = left;
    }
    return next;
}

void reportDueByTimer();

// A one-shot timer on the application's thread; without an application the counts wait for the
// next line or flush().
void schedule(Clock::duration delay) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()) + 1;
    QMetaObject::invokeMethod(app, [ms] {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), reportDueByTimer);
    });
}

void reportDueByTimer() {
    State& s = state();
    std::optional<Clock::duration> next;
    {
        const std::lock_guard lock(s.mutex);
        const Clock::time_point now = Clock::now();
        reportDue(s, now);
        next = nextDue(s, now);
    }
    if (next) schedule(*next);
}

// Writes `text` unless a line or kind tracked as `key` came within its window; then counts it.
void record(const QString& key, bool ofKind, const QString& text) {
    State& s = state();
    std::optional<Clock::duration> due;
    {
        const std::lock_guard lock(s.mutex);
        const Clock::time_point now = Clock::now();
        reportDue(s, now);
        const auto found = std::find_if(s.lines.begin(), s.lines.end(),
                                        [&](const Tracked& t) { return t.ofKind == ofKind && t.key == key; });
        if (found != s.lines.end()) {
            if (++found->repeats == 1) due = found->windowStart + s.window - now;
            if (ofKind) found->last = clean(text, kLastTextLength);
        } else {
            if (s.lines.size() >= static_cast<size_t>(kTrackedLines)) {
                const auto oldest =
                    std::min_element(s.lines.begin(), s.lines.end(), [](const Tracked& a, const Tracked& b) {
                        return a.windowStart < b.windowStart;
                    });
                if (oldest->repeats > 0) emitSummary(s, *oldest);
                s.lines.erase(oldest);
            }
            s.lines.push_back({key, ofKind, QString(), now, 0});
            emitLine(s, ofKind ? clean(text, kMaxLineLength) : key);
        }
    }
    if (due) schedule(*due);
}

} // namespace

void line(const QString& text) {
    record(clean(text, kMaxLineLength), false, text);
}

void lineOfKind(const QString& kind, const QString& text) {
    record(clean(kind, kKindLength), true, text);
}

void flush() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const Clock::time_point now = Clock::now();
    for (Tracked& t : s.lines) {
        if (t.repeats == 0) continue;
        emitSummary(s, t);
        t.repeats = 0;
        t.windowStart = now;
    }
}

void setSink(Sink sink) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void setRepeatWindow(std::chrono::milliseconds window) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.window = window;
    s.lines.clear();
}

} // namespace journal
