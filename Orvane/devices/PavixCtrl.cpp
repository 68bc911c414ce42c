#include "PavixCtrl.h"

#include "CaptureArgs.h"
#include "PageAddress.h"
#include "PrivateFolder.h"
#include "httpInfoCtrl.h"
#include "journal.h"
#include "launcher.h"
#include "paths.h"
#include "profile.h"
#include "shared/Common.h"
#include "shared/FileOperator.h"

using namespace pavisto::exchange;

PavixCtrl::PavixCtrl(QObject* parent, const QString& program)
    : QObject(parent), m_program(program), m_folder(FileOperator::MakeAppDriveDir(kFolder)),
      m_watch(m_folder, kLockFile) {
    PrivateFolder::Restrict(m_folder, false);
    launcher::addWritableFolder(m_folder);
    m_ini.path(paths::join(m_folder, kFile));
    TimerSCS.setInterval(50);
    connect(&TimerSCS, &QTimer::timeout, this, &PavixCtrl::TimerSCS_Timer);
}

QString PavixCtrl::DoUserMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    m_socketIndex = curHttpInfo.isWebsocket() ? curHttpInfo.SocketID() : -1;
    if (curHttpInfo.GetPath(1, wsDat).toLower() != QLatin1String("capture")) return QString();
    // A run that has reported its end since the poll last looked keeps its result: the poll
    // looks once more before this run's keys replace the report.
    if (TimerSCS.isActive()) TimerSCS_Timer();

    // The folder is made again should it have gone since the start.
    PrivateFolder::Restrict(FileOperator::MakeAppDriveDir(kFolder), false);
    // Handed to the program's user before this run's keys are written: a change of user gives a
    // new folder, which would not hold them. One that cannot be made safe is not used.
    const std::optional<launcher::Session> account = launcher::accountForStart();
    if (account) {
        if (const int error = launcher::handOverFolder(m_folder, *account))
            return QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) + QStringLiteral("\",\"STAT\":") +
                   QString::number(error) + u'}';
    }
    const int mode =
        curHttpInfo.GetLong(QStringLiteral("MODE"), wsDat, static_cast<int>(CaptureMode::Prompt));
    // The page's CURL goes to the key of the same name, written whole, not cut as other values
    // are: a cut address names another page.
    if (mode == static_cast<int>(CaptureMode::WebPage))
        profile::writeString(m_ini.path(), kSCSTATS, kCURL,
                             pavisto::PageAddress::ForExchange(curHttpInfo.Params(kCURL, wsDat)));
    m_ini.WriteIni(kSCSTATS, kSTAT, ToText(RunState::Waiting));
    const QString commandLine =
        pavisto::CaptureArgs::CommandLine(mode, curHttpInfo.Params(QStringLiteral("MColor"), wsDat),
                                          curHttpInfo.GetLong(QStringLiteral("WMin"), wsDat, 0),
                                          curHttpInfo.Params(QStringLiteral("picType"), wsDat));
    launcher::Started started;
    const int r = launcher::startFor(account, FileOperator::GetFullPath(m_program), commandLine, &started);
    const QString reply = QStringLiteral("{\"act\":\"") + curHttpInfo.act(wsDat) +
                          QStringLiteral("\",\"STAT\":") + QString::number(r) + u'}';
    if (r == 0) {
        // A start while the poll runs joins the open run, which either instance may end.
        if (!TimerSCS.isActive()) m_watch.begin();
        m_watch.add(started);
        Delay(100);
        TimerSCS.start();
    }
    return reply;
}

void PavixCtrl::journalFailure() const {
    // A run the user cancelled leaves "0"; the text is the program's, written as its user.
    const QString error = m_ini.ReadIni(kINFOS, kLERROR);
    if (error.isEmpty() || error == QLatin1String("0")) return;
    journal::lineOfKind(QStringLiteral("A screen capture ended without a picture"),
                        QStringLiteral("A screen capture ended without a picture: ") + error);
}

QString PavixCtrl::GEVTS() {
    QString event;
    event.swap(m_pendingEvent);
    return event;
}

void PavixCtrl::TimerSCS_Timer() {
    constexpr int ended = static_cast<int>(RunState::Ended);
    int32_t stat = m_ini.GetLong(kSCSTATS, kSTAT);
    int32_t cstat = m_ini.GetLong(kSCSTATS, kCSTAT);
    if (stat != ended && !m_watch.serving()) {
        // No instance serves the run any more: what one reported before it ended is in the file
        // by now. A run it left open ends as cancelled.
        stat = m_ini.GetLong(kSCSTATS, kSTAT);
        cstat = m_ini.GetLong(kSCSTATS, kCSTAT);
        if (stat != ended) {
            stat = ended;
            cstat = static_cast<int>(RunResult::Cancelled);
        }
    }
    if (stat == ended) {
        QString picture;
        QByteArray bytes;
        if (cstat > static_cast<int>(RunResult::Cancelled) &&
            FileOperator::ReadFileBytes(paths::join(m_folder, kPicture), kMaxPictureBytes, bytes) &&
            !bytes.isEmpty())
            picture = FileOperator::BytesToBase64(bytes);
        if (cstat == static_cast<int>(RunResult::Cancelled)) journalFailure();
        m_pendingEvent = QStringLiteral("{\"act\":\"Pavisto-OnDataIn\",\"STAT\":2,\"CSTAT\":") +
                         QString::number(cstat) + QStringLiteral(",\"CIMG\":\"") + picture +
                         QStringLiteral("\"}");
        TimerSCS.stop();
    }
    if (!m_pendingEvent.isEmpty() && m_socketIndex >= 1) {
        emit ScStateChange(m_pendingEvent, QString(), m_socketIndex);
        m_pendingEvent.clear();
    }
}
