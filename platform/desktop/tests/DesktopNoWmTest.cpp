// The desktop layer where no window manager runs, and where there is no display at all: no
// foreground window, and requests that change nothing.
#include "desktop.h"

#include "EventWait.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

TEST(DesktopNoWmTest, NothingIsInFrontAndNothingChanges) {
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kEventWaitMs));
    const auto id = desktop::WindowId(window.winId());

    EXPECT_TRUE(desktop::displayAvailable());
    // An X server with a root window of its own (Xvfb) holds the screen's picture there.
    EXPECT_TRUE(desktop::rootHoldsScreenPicture());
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

TEST(DesktopNoWmTest, ClipboardManagerIsTheOwnerOfItsSelection) {
    EXPECT_FALSE(desktop::clipboardManagerPresent());
    // A stand-in manager: a window of another connection that owns the selection.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, 17, "CLIPBOARD_MANAGER"), nullptr);
    ASSERT_TRUE(atom);
    xcb_set_selection_owner(conn, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    EXPECT_TRUE(desktop::clipboardManagerPresent());
    xcb_disconnect(conn);
    EXPECT_TRUE(waitUntil([] { return !desktop::clipboardManagerPresent(); }));
}

TEST(DesktopNoWmTest, WithoutADisplayEveryCallIsHarmless) {
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_FALSE(desktop::displayAvailable());
    EXPECT_FALSE(desktop::rootHoldsScreenPicture());
    EXPECT_FALSE(desktop::hasWindowManager());
    EXPECT_EQ(desktop::foregroundWindow(), 0u);
    EXPECT_EQ(desktop::owner(1), 0u);
    desktop::minimise(1);
    desktop::restore(1, false);
    EXPECT_FALSE(desktop::clipboardManagerPresent());
    qputenv("DISPLAY", display);
}

} // namespace
