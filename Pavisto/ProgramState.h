#pragma once
// The values the whole capture program shares: set by the start window, read by the editor and
// the outputs, and the last error recorded for the exchange file (support/ErrorRecord.h).

#include "support/Common.h"
#include "support/ErrorRecord.h"

#include <QString>

namespace pavisto {

struct ProgramState {
    ColorRef MaskColor = 0;                  // ParseColor of the command line's MColor
    QString PicType = QStringLiteral("png"); // picture type of the outputs
    int Quality = 90;                        // JPEG quality handed to every encoding
    QString LastImageBase64;                 // base64 text of the last encoded picture
};

// The program's one set of shared values.
ProgramState& Program();

// Forgets the recorded error and sets the shared values back to their defaults (for tests).
void ResetProgramState();

} // namespace pavisto
