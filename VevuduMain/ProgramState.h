#pragma once
// The program-wide state of one run of the scanner and camera program.

#include "VevuduExchange.h"

#include <QStringList>

namespace vevudu {

struct ProgramState {
    static constexpr int kMaxSources = 20;
    QStringList sourceNames; // at most kMaxSources, in the order the scanner layer lists them
    bool qrFlag = false;     // decode QR codes in every image
    bool multiFlag = false;  // the camera window stays open for several pictures
    // The camera window's copy of the last ScanState it wrote.
    exchange::ScanState captureState = exchange::ScanState::NotReported;
};

// The one state of this process.
ProgramState& State();

} // namespace vevudu
