#pragma once
// The desktop's screenshot portal (org.freedesktop.portal.Screenshot on the session bus), through
// which a program takes the picture of the screen where the display server does not hand it out:
// on a Wayland desktop only its compositor has it. GNOME, KDE and the wlroots desktops provide the
// portal (xdg-desktop-portal with the desktop's own back end).
//
// The desktop may ask its user first whether the program may take the screen (GNOME asks once
// and remembers the answer); that question and its answer are the desktop's.

#include <QImage>
#include <QString>

#include <chrono>

namespace portal {

// A picture of the whole screen, or why there is none.
struct Screenshot {
    QImage picture;  // null when there is none
    QString failure; // why, in a few words; empty when there is a picture
};

// How long a screenshot waits by default for the portal's answer: long enough for a person to
// answer the desktop's question.
constexpr std::chrono::milliseconds kDefaultWait{60000};

// Asks the portal for a non-interactive screenshot of the whole screen and waits, serving this
// thread's events meanwhile, until it answers or `wait` has passed. The picture is the file that
// the portal names in its answer, read as this process's user: it must be a regular file of that
// user's (not reached through a link), of at most 256 MiB, that holds a picture. A file in a
// place made for passing it on (the temporary folder, or the user's runtime folder
// XDG_RUNTIME_DIR) is removed once read; one anywhere else stays where the desktop put it.
// Fails without a session bus, without a portal on it, when the portal or its user refuses, when
// it does not answer in time, and when its file cannot be read as a picture. Needs an application
// object on this thread.
Screenshot takeScreenshot(std::chrono::milliseconds wait = kDefaultWait);

} // namespace portal
