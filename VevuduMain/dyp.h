#pragma once
// dyp: the camera and QR calls of the program.

#include <QString>

namespace vevudu::dyp {

// dypQRScan: 1 when a QR code was found in the picture file, with its text (as the code holds
// it) in `text`; 0 otherwise, `text` unchanged.
int dypQRScan(const QString& imagePath, QString& text);

} // namespace vevudu::dyp
