#include "VevuduExchange.h"

namespace vevudu::exchange {

QString PageName(int n) {
    return QString::number(n) + QStringLiteral(".bmp");
}

QString CaptureName(int n) {
    return QStringLiteral("cap_") + PageName(n);
}

QString QRValueName(int n) {
    return kQRFolder + u'/' + QString::number(n) + QStringLiteral(".txt");
}

QString FormatKey(const QString& cameraText) {
    return QStringLiteral("XY") + QString(cameraText).remove(u' ');
}

// Why these orders: ReadScanStatus takes ScanState first and last, then TSTAT, then MS_IDX.
// - A page report writes MS_IDX before TSTAT, so a reader that got a page's TSTAT gets that
//   page's count or a newer one, never the count before it; and ScanState 2 comes after both,
//   so a reader that sees ScanState 2 never gets a TSTAT left over from an earlier run.
// - Any other report writes ScanState first: a failure's TSTAT 0 is written only after
//   ScanState has left 2, so a reader that saw ScanState 2 before and after reading TSTAT
//   cannot have read that 0.
void WriteScanStatus(const KeyWriter& write, const ScanStatus& status) {
    if (status.state == ScanState::ImagesReady) {
        write(kPageCount, status.count);
        write(kTstat, status.tstat);
        write(kScanState, ValueOf(status.state));
    } else {
        write(kScanState, ValueOf(status.state));
        write(kTstat, status.tstat);
        write(kPageCount, status.count);
    }
}

bool EndsRun(const ScanStatus& status) {
    if (status.state == ScanState::ImagesReady) return status.tstat < kMoreImagesFollow;
    return status.state != ScanState::NotReported && status.state != ScanState::Accepted;
}

std::optional<ScanStatus> ReadScanStatus(const KeyReader& read) {
    ScanStatus status;
    status.state = ScanState(read(kScanState));
    status.tstat = read(kTstat);
    status.count = read(kPageCount);
    if (read(kScanState) != ValueOf(status.state)) return std::nullopt;
    return status;
}

} // namespace vevudu::exchange
