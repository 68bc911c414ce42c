#pragma once
// What the service and the scanner and camera program agree on about the exchange folder: its
// name, the files in it, the keys of Vevudu.cfg and the status keys of a run; and the caller
// marker of the command line, which ScanArgs.h builds and reads.
//
// The program reports a run through three keys of [SCANSTAT] that the service polls, each written
// and read on its own (another process may write between any two reads). WriteScanStatus and
// ReadScanStatus keep a reader from combining a page's TSTAT with an older page count, or the
// TSTAT 0 of a failure with the ScanState 2 of the pages before it, and keep a run's last report
// from writing anything after the write that ends the run (the next run may have begun by then).
// Every writer of a report uses
// WriteScanStatus, or writes MS_IDX before ScanState and ScanState before TSTAT when it writes
// ScanState 2 with a new count and no TSTAT, and the reader uses ReadScanStatus.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace vevudu::exchange {

// The fixed word 1 of a /scan command line, held by both sides.
inline const QString kCallerMarker = QStringLiteral("VevuduScanCaller-7d3f9a2c41e84b06b5");

// <drive root>/VevuduTemp holds Vevudu.cfg, the pages, the camera pictures and QRVals/<n>.txt.
inline const QString kFolder = QStringLiteral("VevuduTemp");
inline const QString kFile = QStringLiteral("Vevudu.cfg");
inline const QString kQRFolder = QStringLiteral("QRVals");
// The program's instance lock, held by the instance that runs.
inline const QString kLockFile = QStringLiteral("VevuduMain.lock");

// The names in the exchange folder of page n of a scan run ("<n>.bmp"), of picture n of a camera
// run ("cap_<n>.bmp") and of the QR result of image n of either ("QRVals/<n>.txt").
QString PageName(int n);
QString CaptureName(int n);
QString QRValueName(int n);

// [SCANSTAT]: the run's status, and the source list.
inline const QString kSection = QStringLiteral("SCANSTAT");
inline const QString kScanState = QStringLiteral("ScanState");
inline const QString kTstat = QStringLiteral("TSTAT");
inline const QString kPageCount = QStringLiteral("MS_IDX");
inline const QString kSourceList = QStringLiteral("SLIST");

// [DEVICESET]: the camera window's choices, for the next time it opens. The camera chosen last,
// by its list text; and for each camera the caption of the format chosen last for it, under
// FormatKey of the camera's list text.
inline const QString kDeviceSection = QStringLiteral("DEVICESET");
inline const QString kCameraKey = QStringLiteral("DVICEID");
// XY followed by the camera's list text with every blank removed.
QString FormatKey(const QString& cameraText);

// ScanState: how far a run is, as the file holds it. A value none of these names reads as it is
// (the service passes it on).
enum class ScanState : int32_t {
    Failed = -1,              // the source cannot be opened, or a page cannot be acquired
    NotReported = 0,          // the service's value before it starts a run
    Accepted = 1,             // the program took the /scan command line
    ImagesReady = 2,          // MS_IDX images of the run are in the folder
    ClosedWithoutPicture = 3, // the camera window closed before any picture was taken
};
constexpr int32_t ValueOf(ScanState state) {
    return static_cast<int32_t>(state);
}

// TSTAT of a report of images: this or more while further images follow (the scanner's state
// while its feeder holds further pages, the camera window in multi mode); anything less ends the
// run with these images. A failure, and the camera window as it closes, give kNoMoreImages.
inline constexpr int32_t kMoreImagesFollow = 6;
inline constexpr int32_t kNoMoreImages = 0;

struct ScanStatus {
    ScanState state = ScanState::NotReported; // ScanState
    int32_t tstat = kNoMoreImages;            // TSTAT
    int32_t count = 0;                        // MS_IDX
    bool operator==(const ScanStatus&) const = default;
};

// Writes one key of [SCANSTAT] as a number; reads one (a missing or non-numeric value reads 0).
using KeyWriter = std::function<void(const QString& key, int32_t value)>;
using KeyReader = std::function<int32_t(const QString& key)>;

// Writes a report as MS_IDX, TSTAT, ScanState. `before` is the report this writer wrote last in
// the same run, if any: keys that still hold its values are not written again, so the write that
// ends the run is the report's last one. After a report of images, any other report first sets
// ScanState to 1 (nothing to report yet), so that its TSTAT never stands beside ScanState 2.
void WriteScanStatus(const KeyWriter& write, const ScanStatus& status,
                     const std::optional<ScanStatus>& before = std::nullopt);

// True for a report that ends the run, whatever images of it are still to be sent: a failure
// (ScanState -1), the last images (ScanState 2 with a TSTAT of 5 or less), or any ScanState other
// than 0, 1 and 2 (3: the camera window closed without a picture).
bool EndsRun(const ScanStatus& status);

// Reads ScanState, TSTAT and MS_IDX, then ScanState again. nullopt when ScanState changed in
// between: the program is writing a report, and a later read gets all of it.
std::optional<ScanStatus> ReadScanStatus(const KeyReader& read);

} // namespace vevudu::exchange
