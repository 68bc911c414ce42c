#pragma once
// The files of the exchange folder that the program writes: pages, camera pictures and the QR
// results of both, and the reports of a run in Vevudu.cfg.

#include "VevuduExchange.h"

#include <QString>

#include <optional>

namespace vevudu {

// Page n of a scan run ("<n>.bmp"), picture n of a camera run ("cap_<n>.bmp"), the QR result of
// image n ("QRVals/<n>.txt"), all in the exchange folder.
QString PagePath(int n);
QString CapturePath(int n);
QString QRValuePath(int n);

// A decoded QR text as the program keeps it: every NUL a blank, no blanks around it.
QString DecodedText(const QString& text);

// The QR file's content for a decoded text: a JSON array holding the text as one string
// (["..."]), escaped by JsonEscape; characters the ANSI code page lacks become \uXXXX escapes
// too, so the file written in that code page holds the whole text.
QString QRValueText(const QString& text);

// Writes QRValueText(text) as the QR result of image n. True when written.
bool WriteQRValue(int n, const QString& text);

// Writes one report of the run to [SCANSTAT] after the one written `before` (see
// exchange::WriteScanStatus).
void WriteScanStatus(const exchange::ScanStatus& status,
                     const std::optional<exchange::ScanStatus>& before = std::nullopt);

// Writes [SCANSTAT] ScanState alone.
void WriteScanState(exchange::ScanState state);

} // namespace vevudu
