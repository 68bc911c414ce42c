#pragma once
// The screen grab of the capture program, and the whole-screen capture that needs no window.

#include <QImage>
#include <QString>

namespace pavisto {

// A picture of the screen, or why there is none.
struct ScreenPicture {
    QImage picture;  // null when there is none
    QString failure; // why, in a few words; empty when there is a picture
};

// The primary screen as it is shown now, in logical pixels: on a scaled display the device
// pixels are shrunk into the logical size with smooth filtering, so that the picture's pixel
// (x, y) is the point (x, y) of window and cursor coordinates.
//
// The picture is the X display's where its root window holds one. Where it does not (a rootless
// Xwayland on a Wayland desktop, whose copy of the root is black) or the toolkit gives none (its
// Wayland platform), it is the desktop's, through its screenshot portal (platform/portal), which
// may first ask the user. A screen that is merely dark is a picture like any other.
ScreenPicture GrabScreen();

// The whole-screen capture: grabs the primary screen, encodes it in Program().PicType at
// Program().Quality (support/ImageUtils), writes the bytes to cap.jpg in the exchange folder
// whatever the type, and sets Program().LastImageBase64 to their base64 text. True once it has
// run to its end; false, with the error recorded, when there is no picture of the screen or it
// could not be written.
bool CaptureWholeScreen();

// The error number recorded when there is no picture of the screen.
constexpr int kNoScreenPictureError = 5;

} // namespace pavisto
