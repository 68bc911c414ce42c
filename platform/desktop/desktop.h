#pragma once
// The windows of the user's desktop as a window manager sees them: which one is in front, whether
// it is minimised or maximised, and minimising and bringing one back; and whether a clipboard
// manager runs.
//
// Works on the X display named by DISPLAY through the window manager's EWMH protocol. Without a
// display, or without a window manager that announces itself on it, there is no foreground window
// and the requests do nothing.

#include <cstdint>

namespace desktop {

// An X window; 0 is no window.
using WindowId = uint32_t;

enum class ShowState {
    Normal,
    Minimised, // hidden by the window manager (iconic)
    Maximised, // maximised in both directions
};

// True when the X display named by DISPLAY accepts a connection.
bool displayAvailable();

// Chooses the toolkit's platform for a windowed program before its application object exists:
// X (QT_QPA_PLATFORM "xcb") whenever DISPLAY names a display, on a Wayland session that of its
// Xwayland, so that the program's windows, this layer's window-manager calls and the screen's
// pictures all meet on one X display. A platform set already in QT_QPA_PLATFORM is kept.
void chooseXPlatform();

// True when the root window of the X display named by DISPLAY holds the picture of the screen:
// one of its pixels can be read. A rootless X server, such as the Xwayland of a Wayland desktop,
// refuses (BadMatch): there the desktop's compositor alone has the screen's picture, and a copy
// of the root window is black. False without a display.
bool rootHoldsScreenPicture();

// True when a window manager that follows EWMH manages the display.
bool hasWindowManager();

// The window the window manager reports as active (_NET_ACTIVE_WINDOW); 0 when there is none.
WindowId foregroundWindow();

// The window's state as the window manager keeps it (_NET_WM_STATE); Normal for an unknown window.
ShowState showState(WindowId window);

// The window this one is a dialog of (WM_TRANSIENT_FOR); 0 when it has none.
WindowId owner(WindowId window);

// Asks the window manager to minimise the window (an ICCCM WM_CHANGE_STATE to IconicState) and
// waits until the X server has passed the request on. Nothing for window 0.
void minimise(WindowId window);

// Brings the window to the front as its user would (a _NET_ACTIVE_WINDOW request, which also
// un-minimises it), then shows it maximised or in its normal size. Nothing for window 0.
void restore(WindowId window, bool maximised);

// True when a clipboard manager runs on the display (an owner of the CLIPBOARD_MANAGER selection):
// it takes over the clipboard's content when the program that owns it ends.
bool clipboardManagerPresent();

} // namespace desktop
