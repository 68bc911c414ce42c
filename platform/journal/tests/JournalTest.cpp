#include "journal.h"

#include "EventWait.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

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

TEST_F(JournalTest, AFloodOfOneLineIsWrittenOnceAndCounted) {
    const auto window = 300ms;
    journal::setRepeatWindow(window);
    for (int i = 0; i < 500; ++i) {
        journal::line(QStringLiteral("Cannot start /opt/x: no such file"));
        if (i == 10) journal::line(QStringLiteral("Listening on port 9132"));
    }
    EXPECT_EQ(m_lines, (QByteArrayList{"Cannot start /opt/x: no such file\n", "Listening on port 9132\n"}));

    // The count comes by itself once the window has passed; the line that did not repeat has none.
    ASSERT_TRUE(waitUntil([&] { return m_lines.size() == 3; }));
    EXPECT_EQ(m_lines[2], "Cannot start /opt/x: no such file (repeated 499 more times)\n");

    // A window without repeats forgets the line: it is written in full when it comes again. Only
    // time passing can show that.
    serveEvents(static_cast<int>(2 * window.count()) + 100);
    EXPECT_EQ(m_lines.size(), 3);
    journal::line(QStringLiteral("Cannot start /opt/x: no such file"));
    EXPECT_EQ(m_lines.value(3), "Cannot start /opt/x: no such file\n");
}

TEST_F(JournalTest, FlushWritesTheCountsNotYetReported) {
    journal::setRepeatWindow(1h);
    for (int i = 0; i < 3; ++i)
        journal::line(QStringLiteral("Stopping"));
    journal::line(QStringLiteral("a\nline\rbreak"));
    journal::flush();
    journal::flush();
    EXPECT_EQ(m_lines,
              (QByteArrayList{"Stopping\n", "a line break\n", "Stopping (repeated 2 more times)\n"}));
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

} // namespace
