#pragma once
// Pages as BMP files. Internal to the scanner layer.

#include <QIODevice>
#include <QImage>

namespace twain {

// Writes the page as a BMP file, bottom row first: 24-bit colour for BGR888 pictures, 8 bits with a
// grey palette for Grayscale8, 1 bit with its two colours for Mono; any other picture is made
// BGR888 first. The rows go out as the picture holds them in memory (Qt pads its lines to 4 bytes
// as BMP does), so no pixel is touched on the way. The resolution comes from the picture's dots
// per metre. False when a write fails.
bool writeBmp(const QImage& page, QIODevice& out);

} // namespace twain
