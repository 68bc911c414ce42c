// The journal on standard error, with repeats counted instead of written.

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

struct Tracked {
    QString text;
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

void emitSummary(State& s, const Tracked& t) {
    emitLine(s, QStringLiteral("%1 (repeated %2 more %3)")
                    .arg(t.text)
                    .arg(t.repeats)
                    .arg(t.repeats == 1 ? QStringLiteral("time") : QStringLiteral("times")));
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

} // namespace

void line(const QString& text) {
    QString clean = text;
    clean.replace(u'\r', u' ').replace(u'\n', u' ');
    State& s = state();
    std::optional<Clock::duration> due;
    {
        const std::lock_guard lock(s.mutex);
        const Clock::time_point now = Clock::now();
        reportDue(s, now);
        const auto found =
            std::find_if(s.lines.begin(), s.lines.end(), [&](const Tracked& t) { return t.text == clean; });
        if (found != s.lines.end()) {
            if (++found->repeats == 1) due = found->windowStart + s.window - now;
        } else {
            if (s.lines.size() >= static_cast<size_t>(kTrackedLines)) {
                const auto oldest =
                    std::min_element(s.lines.begin(), s.lines.end(), [](const Tracked& a, const Tracked& b) {
                        return a.windowStart < b.windowStart;
                    });
                if (oldest->repeats > 0) emitSummary(s, *oldest);
                s.lines.erase(oldest);
            }
            s.lines.push_back({clean, now, 0});
            emitLine(s, clean);
        }
    }
    if (due) schedule(*due);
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
