#pragma once
// Stand-in for the capture program's screen grab until it lands beside the editor.

#include <QImage>

namespace pavisto {

// The primary screen in logical pixels, RGB32.
QImage GrabScreen();

} // namespace pavisto
