#pragma once
// Keeps a copied picture on the clipboard after the run has ended. On X11 the clipboard holds no
// data of its own: a program that pastes asks the owner, so the picture is gone once its owner
// ends. After a copy the program therefore stays, without windows, serving the picture until
// another program owns the clipboard, until a clipboard manager is there to take it over when
// the program ends (Qt hands the data over then), or until a time limit.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace pavisto {

class ClipboardKeeper : public QObject {
    Q_OBJECT
public:
    // How long a copied picture is served at most.
    static constexpr std::chrono::minutes kLimit{10};

    // `managerPresent` tells whether a clipboard manager runs on the display.
    explicit ClipboardKeeper(std::function<bool()> managerPresent, std::chrono::milliseconds limit = kLimit,
                             QObject* parent = nullptr);

    // Begins to serve: `finished` comes at once when there is nothing to serve (the clipboard is
    // not this program's, or a clipboard manager will take it over), otherwise when another
    // program owns the clipboard, a clipboard manager has appeared, or the limit has passed.
    void Start();

    // True from Start until finished.
    bool isServing() const { return m_serving; }

signals:
    void finished();

private:
    void Check();
    void Finish();

    std::function<bool()> m_managerPresent;
    QTimer m_limit;
    QTimer m_poll;
    bool m_serving = false;
};

} // namespace pavisto
