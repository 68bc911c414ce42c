#pragma once
// FrmMain: the card program's start and its commands. The program shows nothing. Its first
// instance runs the command of its command line and answers through the plug-in mailbox in its
// folder (PluginMailbox.h); while it holds the reader open on the port saved in Kestimo.cfg it
// stays running and takes the commands of later starts through its inbox (tCmdMsg). A later start
// hands its command line over, waits until the resident instance has run it, and ends.
//
// Commands: "/find", "/read", "/close"; anything else (letter case counts) is a command the
// program does not know. The program ends after "/close", after a command it does not know, and
// after a command for which it had to search for the reader.

#include "IDCardFun.h"
#include "cardreader.h"
#include "instance.h"
#include "support/IniOperator.h"

#include <QObject>
#include <QString>

namespace kestimo {

class FrmMain : public QObject {
    Q_OBJECT
public:
    // The statuses a command leaves in the mailbox.
    enum class Stat : int {
        Answered = 1,      // "/find", "/read" with the reader open, "/close"
        NoReader = 2,      // "/read" without a reader
        UnknownCommand = 3 // any other command
    };

    // How long a later start keeps trying to reach the resident instance, or to take its place
    // when it has gone, before it ends without its command having run: well inside the time the
    // service waits for the answer (about 9 s from the start), so that a command is never run
    // after its caller has been told it was not. The resident drops a command whose sender has
    // stopped waiting.
    static constexpr int kHandOverMs = 5000;
    // The pause between two tries.
    static constexpr int kRetryMs = 50;

    // The program in `folder` (its own folder, also the working folder the reader library writes to).
    explicit FrmMain(const QString& folder, QObject* parent = nullptr);

    // The start with the command line. When another instance runs, hands the command line to it
    // and answers false once it has run the command; when that instance has gone (it crashed or
    // is ending), this process takes its place. As the first instance: makes its folder and its
    // files there private to its user, opens the inbox, saves its id as [SET] MWMID and runs the
    // command. A lock that cannot be had at all is no reason to leave the command unanswered: the
    // start then runs as the first instance and writes why to [INFOS] LERROR. True when this
    // process stays running; the inbox then serves through the application's event loop, which
    // ends when a later command ends the program.
    bool Load(const QString& commandLine);

    // Runs one command, writes the status and the answer into the mailbox and saves it.
    // False when the program ends after this command.
    bool MainMethod(const QString& cmd);

private:
    bool becomeFirst(const QString& commandLine);
    void onCmdMsg(const QString& text);

    QString m_folder;
    IniOperator m_ini;
    cardreader::Library m_reader;
    IDCardFun m_card;
    instance::Inbox tCmdMsg;
    bool m_readerOpen = false;
    bool m_inboxOpen = false;
};

} // namespace kestimo
