/*
 * Serves a copied picture until another program owns the clipboard, a clipboard manager appears,
 * or the single-shot limit fires. A two-second poll and clipboard-change signals feed Check; Start
 * arms both timers and checks at once. Finish stops the timers, and m_serving makes sure
 * `finished` is emitted only once.
 */
#include "ClipboardKeeper.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pavisto {

ClipboardKeeper::ClipboardKeeper(std::function<bool()> managerPresent, std::chrono::milliseconds limit,
                                 QObject* parent)
    : QObject(parent), m_managerPresent(std::move(managerPresent)) {
    m_limit.setSingleShot(true);
    m_limit.setInterval(limit);
    connect(&m_limit, &QTimer::timeout, this, &ClipboardKeeper::Finish);
    // A manager that starts later never announces itself to the owner: look for it now and then.
    m_poll.setInterval(std::chrono::seconds(2));
    connect(&m_poll, &QTimer::timeout, this, &ClipboardKeeper::Check);
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) Check();
    });
}

void ClipboardKeeper::Start() {
    m_serving = true;
    m_limit.start();
    m_poll.start();
    Check();
}

void ClipboardKeeper::Check() {
    if (!m_serving) return;
    // Losing ownership means another program holds the clipboard; a present manager will be handed
    // the data when the program ends.
    if (!QGuiApplication::clipboard()->ownsClipboard() || (m_managerPresent && m_managerPresent())) Finish();
}

void ClipboardKeeper::Finish() {
    if (!m_serving) return;
    m_serving = false;
    m_limit.stop();
    m_poll.stop();
    emit finished();
}

} // namespace pavisto
