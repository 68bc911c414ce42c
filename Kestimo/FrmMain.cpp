#include "FrmMain.h"

#include "PluginMailbox.h"
#include "PrivateFolder.h"
#include "cXmlOperation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kestimo {
namespace {

const QString kLockName = QStringLiteral("Kestimo.lock");
// The error number [INFOS] LERROR gets when the instance lock cannot be had: a file that cannot
// be used.
constexpr int kLockError = 75;

} // namespace

FrmMain::FrmMain(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder), m_ini(folder), m_card(m_reader, m_ini, folder),
      tCmdMsg([this](const QString& text) { onCmdMsg(text); }) {}

bool FrmMain::becomeFirst(const QString& commandLine) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // A lock that cannot be taken at all (no folder, no right) leaves no instance to hand to:
        // this start runs, and says why it runs without the lock.
        QString lockFailure;
        if (instance::takeForRun(m_folder, kLockName, &lockFailure)) {
            if (!lockFailure.isEmpty()) m_ini.WriteLastError(kLockError, lockFailure);
            return true;
        }
        bool numeric = false;
        const qint64 id = m_ini.ReadIni(QStringLiteral("SET"), QStringLiteral("MWMID")).toLongLong(&numeric);
        const int left = kHandOverMs - int(clock.elapsed());
        if (left <= 0) return false;
        // Unreachable: the resident has just started and not saved its id yet, or has ended and
        // not yet let go of its lock, or died. Unanswered: it died while running the command.
        // Either way, try again: a resident that has gone leaves the lock free to take.
        if (numeric && instance::handOver(m_folder, id, commandLine, left) == instance::HandOver::Done)
            return false;
        QThread::msleep(kRetryMs);
    }
}

bool FrmMain::Load(const QString& commandLine) {
    if (!becomeFirst(commandLine)) return false;
    // What earlier runs or versions left readable to others becomes its user's alone.
    PrivateFolder::Restrict(m_folder, true);
    m_inboxOpen = tCmdMsg.listen(m_folder);
    m_ini.WriteIni(QStringLiteral("SET"), QStringLiteral("MWMID"),
                   QString::number(QCoreApplication::applicationPid()));
    // Without an inbox no later command could reach this process, and its lock would keep later
    // starts from taking its place: it does not stay.
    return MainMethod(commandLine) && m_inboxOpen;
}

void FrmMain::onCmdMsg(const QString& text) {
    if (text.isEmpty()) return;
    if (!MainMethod(text)) QCoreApplication::exit(0);
}

bool FrmMain::MainMethod(const QString& cmd) {
    const std::optional<QString> method = PluginArgs::Method(cmd);
    Stat stat = Stat::Answered;
    QString answer;
    bool keep = false;
    if (method == QStringLiteral("find")) {
        if (!m_readerOpen) m_readerOpen = m_card.OpenReader();
        answer = FindForm(m_readerOpen, m_card.Card().samId);
        keep = !m_card.ExitFlag();
    } else if (method == QStringLiteral("read")) {
        if (!m_readerOpen) m_readerOpen = m_card.OpenReader();
        if (!m_readerOpen) {
            stat = Stat::NoReader;
            answer = NoDeviceForm(NowText());
        } else {
            m_card.ReadCard();
            answer = FullCardForm(m_card.Card(), NowText());
        }
        keep = !m_card.ExitFlag();
    } else if (method == QStringLiteral("close")) {
        m_readerOpen = false;
        m_card.CloseReader();
        answer = ClosedForm(NowText());
    } else {
        stat = Stat::UnknownCommand;
        answer = OtherCommandForm();
    }
    // Loaded only now, so that what the service wrote while the command ran is kept.
    cXmlOperation mailbox;
    mailbox.XmlPath(PluginMailbox::In(m_folder));
    mailbox.SetString(PluginMailbox::kReturn, answer);
    mailbox.SetString(PluginMailbox::kStat, QString::number(int(stat)));
    mailbox.SaveXml();
    return keep;
}

} // namespace kestimo
