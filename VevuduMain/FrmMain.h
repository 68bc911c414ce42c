#pragma once
// FrmMain: the start window of the scanner and camera program. Each start does one job and ends:
// write the source list, let the user choose the default source, scan one page or every page of
// the document feeder, or open the camera window. The window itself stays invisible: it only
// owns the dialogs. Without a display nobody could answer a dialog: the source choice then ends
// at once with nothing chosen, and a scan runs without the scanner's settings dialog.

#include "ScanArgs.h"
#include "twain.h"

#include <QTimer>
#include <QWidget>

namespace vevudu {

// The job of kListSourcesLine: writes the names of at most 20 sources, joined by "|", or "0"
// when there is none, to [SCANSTAT] SLIST. Needs no window and no other instance's permission.
void WriteSourceList();

class FrmMain : public QWidget {
    Q_OBJECT
public:
    explicit FrmMain(const QString& commandLine, QWidget* parent = nullptr);

    // The load of the window: false when another instance of the program runs (nothing is
    // written; the program ends). Otherwise the job starts from the event loop at once
    // (TStart) and finished() follows when it is done; a lock that cannot be had at all does not
    // keep the job from running.
    bool Load();

    const QString& CommandLine() const { return m_commandLine; }

signals:
    // The job is done and the window unloaded: the program ends.
    void finished();

private:
    void TStart_Timer();
    void ListSources();
    // Opens the source of the command line's index; true when open.
    bool OpenSource(const ScanArgs& args);
    void Scan(const ScanArgs& args);
    void Unload();

    QString m_commandLine;
    QTimer m_TStart;
    twain::Scanner m_twain;
};

} // namespace vevudu
