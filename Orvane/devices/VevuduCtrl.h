#pragma once
// VevuduCtrl: the scanner and camera bridge of the service, behind the component word "vevudu".
// It starts the program Vevudu/VevuduMain (beside the service) with a job on its command line and
// turns the program's reports in the exchange file Vevudu.cfg into events "Vevudu-OnDataIn":
// one per scanned page or camera picture (the picture as base64 JPEG, the decoded QR codes) and
// one that ends the run. An event goes to the WebSocket that made the latest request to this
// component (ScanStateChange), or waits for "cgevents" (GEVTS) when that request was plain HTTP;
// at most one event waits at a time.
//
// The exchange folder <drive root>/VevuduTemp is the desktop user's: it is named to the launcher
// as a folder the program writes, and the service reads its files only through the shared
// routines that refuse planted links (cIniOperation, FileOperator::ReadFileBytes and
// ReadTextFile).
//
// A run also ends when no instance of the program serves it any more (it crashed, or was killed)
// before its last report: the run then ends as a failure, with STAT -1. While the program of a
// run still runs, a further "scan" starts the program again (that start ends at once as a second
// instance) but leaves the run as it is: no page is sent twice.
//
// Everything runs on the thread that created the control, which must run a Qt event loop.

#include "ProgramWatch.h"
#include "VevuduExchange.h"
#include "cIniOperation.h"
#include "launcher.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class httpInfoCtrl;

class VevuduCtrl : public QObject {
    Q_OBJECT
public:
    // The program, relative to the service's folder.
    static inline const QString kProgram = QStringLiteral("Vevudu/VevuduMain");
    static constexpr int kPollInterval = 200; // ms
    // "getlist" reads the list once and then up to this many times more, a pause apart.
    static constexpr int kListWaits = 20;
    static constexpr int kListPause = 100; // ms
    // The largest picture file read, and the most memory its picture may take (an A4 colour page
    // at 1200 dpi fits).
    static constexpr qint64 kMaxPictureBytes = 512LL * 1024 * 1024;
    static constexpr int kMaxPictureMegabytes = 1024;

    // Starts a program (path relative to the service's folder, parameter text) as the account the
    // call looked up (launcher::accountForStart); 0 when started, with `started` watching it, else
    // the launcher's error. The default is launcher::startFor.
    using Launcher =
        std::function<int(const std::optional<launcher::Session>& account, const QString& program,
                          const QString& parameters, launcher::Started& started)>;
    // Whether an instance of the program may still serve the run (see ProgramWatch).
    using ServingCheck = std::function<bool()>;

    // Creates the exchange folder (private to its owner) and names it to the launcher. `launch`,
    // `readKey` (one status key of Vevudu.cfg) and `serving` default to the launcher, the
    // exchange file and a ProgramWatch of the programs started for the run; tests put recorders
    // in their place.
    explicit VevuduCtrl(QObject* parent = nullptr, Launcher launch = {},
                        vevudu::exchange::KeyReader readKey = {}, ServingCheck serving = {});

    // Takes the pending event ("" when none).
    QString GEVTS();

    // Runs the sub-command (the act's second segment, in lower case) "scan", "select" or
    // "getlist" and returns its reply; "" for any other. `wsDat` is the WebSocket message, or ""
    // for plain HTTP. Every call makes its own connection the one the run's events go to.
    QString DoScanMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

    // One tick of the poll (TimerSST): reads the run's status and, when the program reported an
    // image not yet sent or the end of the run, or when no instance serves the run any more
    // without having ended it, builds its event and delivers it.
    void TimerSST_Timer();

    // True while the poll runs (from a "scan" whose program started until the run ends).
    bool isPolling() const { return m_TimerSST.isActive(); }

    // The exchange folder.
    QString folder() const { return m_folder; }

signals:
    // An event for the WebSocket of slot wsckId; cid is empty.
    void ScanStateChange(const QString& dat, const QString& cid, int wsckId);

private:
    using Account = std::optional<launcher::Session>;
    QString scan(httpInfoCtrl& http, const QString& wsDat, const Account& account);
    QString getList(httpInfoCtrl& http, const QString& wsDat, const Account& account);
    // The SLIST key as the members of a JSON array ("" for none).
    QString readList() const;
    // The event of image n: its picture as base64 JPEG and its QR text.
    QString imageEvent(int n);
    QString pictureBase64(const QString& path);

    Launcher m_launch;
    vevudu::exchange::KeyReader m_readKey;
    ServingCheck m_serving;
    QString m_folder;
    ProgramWatch m_watch;
    cIniOperation m_ini;
    int m_socketIndex = -1;
    QString m_pending;
    vevudu::exchange::ScanState m_state = vevudu::exchange::ScanState::NotReported;
    int m_tstat = 0;
    int m_pageCounter = 0;
    int m_mode = 0;
    int m_qrCode = 0;
    QImage m_picture; // the last picture read in this run, whose memory the next one reuses
    QTimer m_TimerSST;
};
