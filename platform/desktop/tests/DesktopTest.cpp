// The desktop layer against a real window manager (openbox on the test's own X server).
#include "desktop.h"

#include "EventWait.h"

#include <QDialog>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using desktop::ShowState;

// A top-level window in front, as the user's window would be when a capture starts.
class DesktopTest : public ::testing::Test {
protected:
    // Asserting a window manager here fails every test early when none runs. Waiting for m_id to
    // become the active window makes each test start with the caller in front.
    void SetUp() override {
        ASSERT_TRUE(desktop::hasWindowManager());
        m_window.setWindowTitle(QStringLiteral("caller"));
        m_window.resize(300, 200);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window, kEventWaitMs));
        // The window manager may grant activation later than this call returns, which is why
        // foregroundWindow is polled below.
        m_window.activateWindow();
        m_id = desktop::WindowId(m_window.winId());
        ASSERT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == m_id; }));
    }

    // minimise and restore return once the server has their requests, but the window manager
    // applies them later, so the state is polled.
    bool waitForState(ShowState state) {
        return waitUntil([&] { return desktop::showState(m_id) == state; });
    }

    QWidget m_window;
    desktop::WindowId m_id = 0;
};

TEST_F(DesktopTest, MinimisedWindowComesBackInFrontInTheAskedState) {
    EXPECT_EQ(desktop::showState(m_id), ShowState::Normal);

    desktop::minimise(m_id);
    ASSERT_TRUE(waitForState(ShowState::Minimised));
    // The window manager may name the next active window a moment after the state changed.
    EXPECT_TRUE(waitUntil([&] { return desktop::foregroundWindow() != m_id; }));

    // From Minimised, one restore call must both show the window and maximise it.
    desktop::restore(m_id, true);
    ASSERT_TRUE(waitForState(ShowState::Maximised));
    EXPECT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == m_id; }));

    desktop::minimise(m_id);
    ASSERT_TRUE(waitForState(ShowState::Minimised));
    // The window was Maximised before this second minimise, so reaching Normal shows that
    // restore(false) takes the maximised state off.
    desktop::restore(m_id, false);
    ASSERT_TRUE(waitForState(ShowState::Normal));
    EXPECT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == m_id; }));
}

TEST_F(DesktopTest, RestoreBringsABackWindowToTheFront) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kEventWaitMs));
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == desktop::WindowId(other.winId()); }));

    // The other window is active, so this shows that activation with source "other" is granted to
    // a window in the back.
    desktop::restore(m_id, false);
    EXPECT_TRUE(waitUntil([&] { return desktop::foregroundWindow() == m_id; }));
    EXPECT_EQ(desktop::showState(m_id), ShowState::Normal);
}

TEST_F(DesktopTest, ADialogNamesTheWindowItBelongsTo) {
    QDialog dialog(&m_window);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kEventWaitMs));
    EXPECT_EQ(desktop::owner(desktop::WindowId(dialog.winId())), m_id);
    // A top-level window has no WM_TRANSIENT_FOR, and 0 is answered without any connection.
    EXPECT_EQ(desktop::owner(m_id), 0u);
    EXPECT_EQ(desktop::owner(0), 0u);
}

} // namespace
