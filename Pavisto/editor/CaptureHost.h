#pragma once
// What the capture editor needs from the program that starts it: the values the start window set
// from the command line, and the start window itself, which learns how the run ended.

#include "ProgramState.h"

#include <QString>

namespace pavisto {

// Program-wide values: set by the start window, read by the editor; the editor's output writes
// LastImageBase64.
using CaptureValues = ProgramState;

// The start window as the editor sees it (the editor's C_UC).
class CaptureHost {
public:
    virtual ~CaptureHost() = default;
    // The run ended with result code `code` (0 cancelled … 4 whole screen); `IStr` is the base64
    // text of the last picture. Called from the editor's close handling: the editor may be released
    // afterwards with deleteLater, never deleted inside this call.
    virtual void Captured(int code, const QString& IStr) = 0;
};

} // namespace pavisto
