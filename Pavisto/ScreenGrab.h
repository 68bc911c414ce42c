#pragma once
// The screen grab of the capture program, and the whole-screen capture that needs no window.

#include <QImage>

namespace pavisto {

// The primary screen as it is shown now, in logical pixels: on a scaled display the device
// pixels are shrunk into the logical size with smooth filtering, so that the picture's pixel
// (x, y) is the point (x, y) of window and cursor coordinates. A null picture when there is no
// screen to grab.
QImage GrabScreen();

// The whole-screen capture: grabs the primary screen, encodes it in Program().PicType at
// Program().Quality (support/ImageUtils), writes the bytes to cap.jpg in the exchange folder
// whatever the type, and sets Program().LastImageBase64 to their base64 text. True once it has
// run to its end; false, with the error recorded, when the picture could not be written.
bool CaptureWholeScreen();

} // namespace pavisto
