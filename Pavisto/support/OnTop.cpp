/*
 * Gives a box the stay-on-top window flag before it shows.
 */
#include "support/OnTop.h"

#include <QWidget>

namespace pavisto {

void KeepOnTop(QWidget* box) {
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
}

} // namespace pavisto
