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
// - A report writes MS_IDX before TSTAT, so a reader that got a page's TSTAT gets that page's
//   count or a newer one, never the count before it; and a new ScanState comes after both, so a
//   reader that sees ScanState 2 never gets a TSTAT left over from an earlier run.
// - After a report of images, ScanState 2 leaves the file before any other report's TSTAT comes
//   in: a reader that saw ScanState 2 before and after reading TSTAT cannot have read a failure's
//   TSTAT 0. It goes by way of 1 (nothing to report yet), so that the report's own ScanState can
//   still come last.
// - Keys that still hold what this writer wrote last are not written again. So the write that
//   ends the run is always the report's last one: a page may start the next run as soon as it
//   reads it, and a later write of this run would land in that one.
void WriteScanStatus(const KeyWriter& write, const ScanStatus& status,
                     const std::optional<ScanStatus>& before) {
    const bool imagesBefore = before && before->state == ScanState::ImagesReady;
    if (imagesBefore && status.state != ScanState::ImagesReady)
        write(kScanState, ValueOf(ScanState::Accepted));
    if (!before || before->count != status.count) write(kPageCount, status.count);
    if (!before || before->tstat != status.tstat) write(kTstat, status.tstat);
    if (!before || before->state != status.state) write(kScanState, ValueOf(status.state));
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
