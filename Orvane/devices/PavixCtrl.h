#pragma once
// PavixCtrl: the service's bridge to the screen-capture program, behind the component word
// "pavisto". Its one sub-command, "capture", starts the program Pavisto with the capture command
// line and then polls the exchange file PVX.cfg every 50 ms; when the program reports the end of
// its run, the result and the picture become the event "Pavisto-OnDataIn", pushed to the page's
// WebSocket (ScStateChange) or kept until the page polls (GEVTS).
//
// When no instance of the program serves the run any more (it crashed, or was killed) before it
// reported the run's end, the run ends as cancelled: CSTAT 0 and no picture. A run that the
// program ended with code 0 because of an error (no picture of the screen, say) leaves a line in
// the journal with the error the program recorded in [INFOS] LERROR.
//
// The exchange folder belongs to the desktop user who runs the program: the service reads its
// files only through the routines that refuse what that user could have put in their place.
// Everything runs on the thread that created the bridge, which must run a Qt event loop.

#include "PavistoExchange.h"
#include "ProgramWatch.h"
#include "cIniOperation.h"

#include <QObject>
#include <QString>
#include <QTimer>

class httpInfoCtrl;

class PavixCtrl : public QObject {
    Q_OBJECT
public:
    // The largest picture taken from cap.jpg into an event; a larger file gives an empty "CIMG".
    static constexpr qint64 kMaxPictureBytes = 64 * 1024 * 1024;

    // Points at PVX.cfg of the exchange folder <drive root>/Pavisto (made when missing, private
    // to its owner, and handed to the user programs run as). `program`: the capture program,
    // relative to the service's folder (RunProgram's rule).
    explicit PavixCtrl(QObject* parent = nullptr, const QString& program = pavisto::exchange::kProgram);

    // The entry of the component "pavisto". Every call first takes the request's socket (its slot
    // for a WebSocket request, -1 for plain HTTP) as where later events go. "capture" (any letter
    // case) writes CURL (for MODE 3: the address in the form of PageAddress::ForExchange, whole)
    // and STAT "0" to PVX.cfg, starts the program with
    // "/capture <marker> <MODE> <MColor> <WMin> <picType>" (defaults 1, "", 0, "") and answers
    // {"act":"<act>","STAT":<launcher result>}; when the program started, the poll begins 100 ms
    // later (a pause that serves other events). While a run is polled, "capture" first looks at
    // the file as the poll does, so that a run that has ended meanwhile is not taken for the new
    // one's. Any other sub-command answers "".
    QString DoUserMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

    // The pending event, which is then cleared; "" when none.
    QString GEVTS();

signals:
    // The result event for the WebSocket in slot wsckId; cid is always "".
    void ScStateChange(const QString& dat, const QString& cid, int wsckId);

private:
    void TimerSCS_Timer();
    // The journal line of a run that ended cancelled because of an error: what LERROR says.
    void journalFailure() const;

    const QString m_program;
    const QString m_folder;
    int m_socketIndex = -1;
    QString m_pendingEvent;
    cIniOperation m_ini;
    ProgramWatch m_watch;
    QTimer TimerSCS;
};
