#pragma once
// The dimmed screen of the capture editor.

#include <QImage>

namespace pavisto {

// Each pixel 88/255 of `shot` and 167/255 of `mask`, per colour channel, rounded to the nearest
// value; computed once when the editor loads.
QImage DimmedOverlay(const QImage& shot, QRgb mask);

} // namespace pavisto
