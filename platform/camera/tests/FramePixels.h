#pragma once
// Reading single pixels of a camera frame in tests.

#include "camera.h"

#include <QRgb>

// The pixel at (x, y), counted from the top left, of a frame in its bottom-up BGR layout.
inline QRgb pixelOf(const camera::Frame& frame, int x, int y) {
    const auto* row = reinterpret_cast<const uchar*>(frame.bits.constData()) +
                      (frame.height - 1 - y) * camera::Frame::stride(frame.width);
    const uchar* p = row + x * 3;
    return qRgb(p[2], p[1], p[0]);
}
