#include "dyp.h"

#include "qr.h"

namespace vevudu::dyp {

int dypQRScan(const QString& imagePath, QString& text) {
    const auto decoded = qr::decodeFile(imagePath);
    if (!decoded) return 0;
    text = QString::fromUtf8(*decoded);
    return 1;
}

} // namespace vevudu::dyp
