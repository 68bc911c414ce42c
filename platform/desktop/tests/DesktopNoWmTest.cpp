// The desktop layer where no window manager runs, and where there is no display at all: no
// foreground window, and requests that change nothing.
#include "desktop.h"

#include "EventWait.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(DesktopNoWmTest, NothingIsInFrontAndNothingChanges) {
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto id = desktop::WindowId(window.winId());

    EXPECT_FALSE(desktop::hasWindowManager());
    EXPECT_EQ(desktop::foregroundWindow(), 0u);
    desktop::minimise(id);
    desktop::restore(id, true);
    serveEvents(200);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(desktop::showState(id), desktop::ShowState::Normal);
}

TEST(DesktopNoWmTest, WithoutADisplayEveryCallIsHarmless) {
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(desktop::hasWindowManager());
    EXPECT_EQ(desktop::foregroundWindow(), 0u);
    EXPECT_EQ(desktop::owner(1), 0u);
    desktop::minimise(1);
    desktop::restore(1, false);
    qputenv("DISPLAY", display);
}

} // namespace
