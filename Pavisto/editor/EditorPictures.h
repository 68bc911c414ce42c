#pragma once
// The pictures of the capture editor's toolbar and style panel, drawn in code.

#include <QPixmap>

namespace pavisto {

// The 16 × 16 picture of toolbar button `index` (a ToolbarButton); the popup menu shows the same
// pictures beside the commands they run.
QPixmap ButtonPicture(int index);

// The font-size icon beside the size face (Image3).
QPixmap FontSizePicture();

// The size face (Image4): 0 normal, 1 under the pointer, 2 pressed; 50 × 22 pixels.
QPixmap SizeFacePicture(int state);

} // namespace pavisto
