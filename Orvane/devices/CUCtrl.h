#pragma once
// CUCtrl: the plug-in bridge behind the component word "uc". A page calls a plug-in program kept
// in a folder of its own inside the data folder at the drive root: the bridge writes the
// sub-command into the plug-in's mailbox in that folder, starts the program with the sub-command
// as its command line, waits for the program to mark the mailbox as answered, and returns the
// program's answer inside its own reply. The folder, the mailbox and the command line are those
// every plug-in speaks (PluginMailbox.h).
//
// Calls for one plug-in folder take turns: they share its mailbox. A call that comes while another
// call for the same folder runs or waits is answered later, once its turn has come and it has run;
// calls for other folders are not held up.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>

class httpInfoCtrl;

class CUCtrl : public QObject {
    Q_OBJECT
public:
    // A plug-in has kAnswerWaits pauses of kAnswerPauseMs (about 9 seconds) to answer.
    static constexpr int kAnswerWaits = 30;
    static constexpr int kAnswerPauseMs = 300;

    // Sends the reply of a request later; see FrmMainSvc::DeferReply.
    using LateReply = std::function<void(const QString& reply)>;
    // Makes the request's reply a late one; an empty function when that cannot be done.
    using Deferral = std::function<LateReply(httpInfoCtrl& curHttpInfo)>;

    explicit CUCtrl(Deferral defer, QObject* parent = nullptr);

    // The reply to one "uc" request (`wsDat` is the WebSocket message text, or empty for plain
    // HTTP): the parameters "ctrln" (the plug-in's folder in DeduriVar) and "rap" (its program
    // file in that folder) must be plain names (IsPlainName), or the reply is the empty text.
    // Otherwise the mailbox gets the unanswered status, the sub-command in lower case as its
    // method and an empty answer (the folder and the mailbox are created when missing), the
    // program is started with PluginArgs of the sub-command, and the mailbox is read again every
    // kAnswerPauseMs, serving other events meanwhile, until it can be read and its status is no
    // longer the unanswered one, or kAnswerWaits pauses, or the time of that many, have passed.
    // Reply: {"act":"<act>","STAT":<the launcher's result>} when the program could not be
    // started, else PluginReply of the mailbox's status and answer; an answer read is then
    // cleared from the mailbox.
    // When a call for the same folder is under way, the call is queued, the request is deferred
    // and the empty text is returned; its reply leaves once it has had its turn.
    QString DoUserMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat);

    // True for a name that may stand as one element of a path: not empty, not ".", and holding
    // none of "\", "/", ":", ".." and NUL.
    static bool IsPlainName(const QString& name);

    // {"act":"<act>","STAT":<stat>} followed by the members of the return text when it holds a
    // JSON object with members (blanks around it allowed); any other return text is left out.
    static QString PluginReply(const QString& act, int stat, const QString& returnText);

private:
    struct Call {
        QString ctrln;
        QString rap;
        QString method;
        QString act;
        LateReply reply;
    };

    // While a pause nested deeper than its turn's runs, the next call looks again this often.
    static constexpr int kTurnCheckMs = 10;

    QString takeTurn(const Call& call);
    void runNext(const QString& ctrln, int depth);
    void startNext(const QString& ctrln);
    QString run(const Call& call) const;

    Deferral m_defer;
    QSet<QString> m_running;                   // plug-in folders with a call on the stack
    QHash<QString, std::deque<Call>> m_queued; // calls waiting for their folder, oldest first
};
