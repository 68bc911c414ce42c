#pragma once
// The program-wide mouse cursor: one shape over every window of the program until it is reset.

#include <Qt>

namespace pavisto {

// Shows `shape` everywhere in the program.
void setProgramCursor(Qt::CursorShape shape);

// Back to each widget's own cursor.
void resetProgramCursor();

} // namespace pavisto
