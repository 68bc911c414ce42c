#include "ProgramCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace pavisto {

void setProgramCursor(Qt::CursorShape shape) {
    const QCursor* current = QGuiApplication::overrideCursor();
    if (!current) {
        QGuiApplication::setOverrideCursor(QCursor(shape));
    } else if (current->shape() != shape) {
        // Pointer moves ask for the shape over and over; only a change reaches the window system.
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    }
}

void resetProgramCursor() {
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

} // namespace pavisto
