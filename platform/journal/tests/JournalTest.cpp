#include "journal.h"

#include "EventWait.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal::setSink([this](const QByteArray& line) { m_lines.append(line); });
    }
    void TearDown() override {
        journal::setRepeatWindow(journal::kDefaultRepeatWindow);
        journal::setSink({});
    }

    QByteArrayList m_lines;
};

// However slowly the flood goes (a busy machine may let a window end in the middle of it), its
// line is written in full once and every repeat is counted; the count comes by itself once the
// window has passed.
TEST_F(JournalTest, AFloodOfOneLineIsWrittenOnceAndCounted) {
    const auto window = 300ms;
    journal::setRepeatWindow(window);
    const QString flood = QStringLiteral("Cannot start /opt/x: no such file");
    for (int i = 0; i < 500; ++i) {
        journal::line(flood);
        if (i == 10) journal::line(QStringLiteral("Listening on port 9132"));
    }
    static const QRegularExpression summary(
        QStringLiteral("^Cannot start /opt/x: no such file \\(repeated (\\d+) more times?\\)\n$"));
    QByteArrayList full;
    int counted = 0;
    const auto read = [&] {
        full.clear();
        counted = 0;
        for (const QByteArray& written : m_lines) {
            const QRegularExpressionMatch m = summary.match(QString::fromUtf8(written));
            if (m.hasMatch())
                counted += m.captured(1).toInt();
            else
                full << written;
        }
        return counted;
    };
    ASSERT_TRUE(waitUntil([&] { return read() >= 499; }));
    EXPECT_EQ(full, (QByteArrayList{flood.toUtf8() + '\n', "Listening on port 9132\n"}));
    EXPECT_EQ(counted, 499);

    // A window without repeats forgets the line: it is written in full when it comes again. Only
    // time passing can show that.
    const qsizetype written = m_lines.size();
    serveEvents(static_cast<int>(2 * window.count()) + 100);
    EXPECT_EQ(m_lines.size(), written);
    journal::line(flood);
    EXPECT_EQ(m_lines.value(written), flood.toUtf8() + '\n');
}

TEST_F(JournalTest, FlushWritesTheCountsNotYetReported) {
    journal::setRepeatWindow(1h);
    for (int i = 0; i < 3; ++i)
        journal::line(QStringLiteral("Stopping"));
    // A "%2" in a name is kept as it is in the summary too.
    journal::line(QStringLiteral("Cannot start /d/%2: no such program file"));
    journal::line(QStringLiteral("Cannot start /d/%2: no such program file"));
    journal::flush();
    journal::flush();
    EXPECT_EQ(m_lines, (QByteArrayList{"Stopping\n", "Cannot start /d/%2: no such program file\n",
                                       "Stopping (repeated 2 more times)\n",
                                       "Cannot start /d/%2: no such program file (repeated 1 more time)\n"}));
}

// However many different lines come, only so many are remembered; the one dropped reports its
// count first and is written in full when it comes again.
TEST_F(JournalTest, TracksABoundedNumberOfLines) {
    journal::setRepeatWindow(1h);
    journal::line(QStringLiteral("first"));
    journal::line(QStringLiteral("first"));
    for (int i = 0; i < journal::kTrackedLines; ++i)
        journal::line(QStringLiteral("other %1").arg(i));
    ASSERT_EQ(m_lines.size(), 1 + journal::kTrackedLines + 1);
    EXPECT_EQ(m_lines.at(m_lines.size() - 2), "first (repeated 1 more time)\n");
    journal::line(QStringLiteral("first"));
    EXPECT_EQ(m_lines.last(), "first\n");
}

// Nothing a page sends reaches the terminal as a control, and a backslash is doubled so that an
// escape in the line cannot be confused with one the page sent as text.
TEST_F(JournalTest, ControlCharactersAreEscaped) {
    journal::setRepeatWindow(1h);
    struct Case {
        QString text;
        QByteArray written;
    };
    const Case cases[] = {
        {QStringLiteral("title \x1b]0;owned\x07 clear \x1b[2J\x1b[H"),
         "title \\x1b]0;owned\\x07 clear \\x1b[2J\\x1b[H"},
        {QStringLiteral("a\tb\r\nc\vd\fe"), "a\\tb\\r\\nc\\x0bd\\x0ce"},
        {QString(QChar(0)) + QStringLiteral("nul \x7f del"), "\\x00nul \\x7f del"},
        {QStringLiteral("c1 \u0080 \u0085 \u009b31m \u009f"), "c1 \\u0080 \\u0085 \\u009b31m \\u009f"},
        {QStringLiteral("line\u2028para\u2029end"), "line\\u2028para\\u2029end"},
        {QStringLiteral("C:\\x1b is text"), "C:\\\\x1b is text"},
        // Printable text beyond ASCII stays as it is.
        {QStringLiteral("caf\u00e9 \u00a0 \u4e2d \U0001F600"),
         "caf\xc3\xa9 \xc2\xa0 \xe4\xb8\xad \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        m_lines.clear();
        journal::line(c.text);
        EXPECT_EQ(m_lines, QByteArrayList{c.written + '\n'}) << c.text.toStdString();
        // A line of a kind is escaped alike.
        m_lines.clear();
        journal::lineOfKind(QStringLiteral("escape ") + QString::fromUtf8(c.written), c.text);
        EXPECT_EQ(m_lines, QByteArrayList{c.written + '\n'}) << c.text.toStdString();
    }
}

// A line too long is cut with a mark that says how much of the text is missing; an escape or a
// character outside the basic plane is never split by the cut.
TEST_F(JournalTest, ALongLineIsCutWithAMark) {
    journal::setRepeatWindow(1h);
    const QString prefix = QStringLiteral("Cannot start ");
    struct Case {
        QString character; // repeated to make the text
        QString written;   // how it is written
    };
    const Case cases[] = {
        {QStringLiteral("a"), QStringLiteral("a")},
        {QString(QChar(0x1b)), QStringLiteral("\\x1b")},
        {QStringLiteral("\U0001F600"), QStringLiteral("\U0001F600")},
    };
    for (const Case& c : cases) {
        m_lines.clear();
        const qsizetype repeats = 3000;
        journal::line(prefix + c.character.repeated(repeats));
        ASSERT_EQ(m_lines.size(), 1);
        const QString written = QString::fromUtf8(m_lines[0]).chopped(1);
        EXPECT_LE(written.size(), journal::kMaxLineLength);
        const qsizetype markAt = written.lastIndexOf(QStringLiteral(" ["));
        ASSERT_GT(markAt, journal::kMaxLineLength / 2) << written.toStdString();
        const qsizetype kept = (markAt - prefix.size()) / c.written.size();
        EXPECT_EQ(written.left(markAt), prefix + c.written.repeated(kept)) << written.toStdString();
        EXPECT_EQ(written.mid(markAt),
                  QStringLiteral(" [%1 more characters cut]").arg((repeats - kept) * c.character.size()));
    }
    // A line that just fits is not cut.
    m_lines.clear();
    journal::line(QString(journal::kMaxLineLength, u'b'));
    EXPECT_EQ(m_lines, QByteArrayList{QByteArray(journal::kMaxLineLength, 'b') + '\n'});
}

// Lines of one kind are counted together however their texts differ: a page that names a new
// program on every call still costs one line and a summary per window, and the summary names the
// kind, the count and the last line. Other kinds and plain lines keep their own counts.
TEST_F(JournalTest, LinesOfAKindAreCountedWhateverTheirTexts) {
    journal::setRepeatWindow(1h);
    const QString kind = QStringLiteral("Cannot start a program: no such program file");
    const auto missing = [](int i) {
        return QStringLiteral("Cannot start /d/P%1/x%1.exe: no such program file").arg(i);
    };
    for (int i = 0; i < 300; ++i) {
        journal::lineOfKind(kind, missing(i));
        if (i % 100 == 0)
            journal::lineOfKind(QStringLiteral("other kind"), QStringLiteral("other %1").arg(i));
    }
    // A plain line with the text of the kind is no line of the kind.
    journal::line(kind);
    EXPECT_EQ(m_lines, (QByteArrayList{missing(0).toUtf8() + '\n', "other 0\n", kind.toUtf8() + '\n'}));

    journal::flush();
    ASSERT_EQ(m_lines.size(), 5);
    QByteArrayList summaries = m_lines.mid(3);
    std::sort(summaries.begin(), summaries.end());
    EXPECT_EQ(
        summaries,
        (QByteArrayList{kind.toUtf8() + " (299 more of this kind, the last: " + missing(299).toUtf8() + ")\n",
                        "other kind (2 more of this kind, the last: other 200)\n"}));
}

// A summary stays bounded however long the kind and the last text were.
TEST_F(JournalTest, ASummaryOfAKindIsBounded) {
    journal::setRepeatWindow(1h);
    const QString kind = QString(2000, u'k');
    const QString name = QStringLiteral("Cannot start /d/") + QString(5000, QChar(0x1b));
    journal::lineOfKind(kind, name);
    journal::lineOfKind(kind, name + u'2');
    journal::flush();
    ASSERT_EQ(m_lines.size(), 2);
    for (const QByteArray& written : m_lines)
        EXPECT_LE(QString::fromUtf8(written).size(), journal::kMaxLineLength + 1) << written.toStdString();
    // The kind and the last text are each cut with their marks.
    static const QRegularExpression summary(
        QStringLiteral("^k+ \\[\\d+ more characters cut\\] \\(1 more of this kind, the last: Cannot start "
                       "/d/(\\\\x1b)+ \\[\\d+ more characters cut\\]\\)\n$"));
    EXPECT_TRUE(summary.match(QString::fromUtf8(m_lines[1])).hasMatch()) << m_lines[1].toStdString();
}

} // namespace
