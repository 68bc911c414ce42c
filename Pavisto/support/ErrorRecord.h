#pragma once
// The capture program's record of its last error, which the exchange file's LERROR shows when the
// program ends. A failing step records its error and the run goes on.

#include <QString>

namespace pavisto {

// Records an error; the last one recorded is the one shown. `number` should not be 0 (0 means
// "no error").
void RecordError(int number, const QString& message);

// The LERROR text: the number of the last error directly followed by its message, or "0" when
// none was recorded.
QString LastErrorText();

// Forgets the recorded error (for tests).
void ForgetErrors();

} // namespace pavisto
