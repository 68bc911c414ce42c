#include "FrmMain.h"

#include "Common.h"
#include "ExchangeFiles.h"
#include "KillFile.h"
#include "ProgramState.h"
#include "dyp.h"
#include "frmAVCap.h"
#include "instance.h"
#include "support/ExchangeFolder.h"
#include "support/iniOperation.h"

#include <QGuiApplication>
#include <QStringList>
#include <QtDebug>

namespace vevudu {
namespace {

using exchange::ScanState;
using exchange::ScanStatus;

constexpr int kFeederPagePause = 200; // ms between feeder pages, serving events
constexpr int kMaxSourceIndex = 20;   // the list has entries 0 to 20, the last always empty
const QString& kInstanceLock = exchange::kLockFile;

// Whether a window of this program reaches a person: not without a display (the program then
// runs on Qt's offscreen platform), where a dialog would wait for ever for an answer.
bool DialogsAreSeen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QStringList sourceNames(twain::Scanner& twain) {
    QStringList names;
    for (const twain::Source& s : twain.sourceList()) {
        if (names.size() == ProgramState::kMaxSources) break;
        names << s.name;
    }
    return names;
}

} // namespace

ProgramState& State() {
    static ProgramState state;
    return state;
}

void WriteSourceList() {
    twain::Scanner twain;
    const QStringList names = sourceNames(twain);
    WriteIni(exchange::kSection, exchange::kSourceList,
             names.isEmpty() ? QStringLiteral("0") : names.join(u'|'));
}

FrmMain::FrmMain(const QString& commandLine, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_commandLine(commandLine) {
    setWindowTitle(QStringLiteral("Picture"));
    resize(1, 1);
    m_TStart.setSingleShot(true);
    m_TStart.setInterval(1);
    connect(&m_TStart, &QTimer::timeout, this, &FrmMain::TStart_Timer);
}

bool FrmMain::Load() {
    QString failure;
    if (!instance::takeForRun(ExchangeFolder(), kInstanceLock, &failure)) return false;
    // The exchange file has no place for the program's errors: the reason goes to its log.
    if (!failure.isEmpty()) qWarning("VevuduMain: %s", qUtf8Printable(failure));
    m_TStart.start();
    return true;
}

void FrmMain::TStart_Timer() {
    if (JobOf(m_commandLine) == Job::SelectSource) {
        if (DialogsAreSeen()) m_twain.selectImageSource(this);
        Unload();
        return;
    }
    const auto args = ScanArgs::parse(m_commandLine);
    // The camera window needs no scanner list, and asking every scanner back end for its
    // devices takes seconds the user would wait in front of an empty screen.
    if (!args || args->mode != ScanMode::Camera) ListSources();
    if (!args) {
        Unload();
        return;
    }
    WriteScanState(ScanState::Accepted);
    State().qrFlag = args->qrCode;
    if (args->mode == ScanMode::Camera) {
        hide();
        // Without a display nobody could take a picture or close the window: the run ends as a
        // window closed without a picture would end it. A QR run still reads codes by itself.
        if (!DialogsAreSeen() && !args->qrCode) {
            WriteScanState(ScanState::ClosedWithoutPicture);
            Unload();
            return;
        }
        // The camera window owns the rest of the run; the program ends when it closes.
        State().multiFlag = args->multi;
        auto* window = new frmAVCap;
        window->setAttribute(Qt::WA_DeleteOnClose);
        connect(window, &frmAVCap::ending, this, [] { instance::release(ExchangeFolder(), kInstanceLock); });
        connect(window, &frmAVCap::closed, this, &FrmMain::Unload);
        window->show();
        return;
    }
    Scan(*args);
    Unload();
}

void FrmMain::ListSources() {
    State().sourceNames = sourceNames(m_twain);
}

bool FrmMain::OpenSource(const ScanArgs& args) {
    if (!args.sourceIndex || *args.sourceIndex > kMaxSourceIndex) return false;
    const int index = *args.sourceIndex;
    if (index < 0) return m_twain.openDefaultSource();
    const QString name = State().sourceNames.value(index);
    return name.isEmpty() ? m_twain.openDefaultSource() : m_twain.openSource(name);
}

void FrmMain::Scan(const ScanArgs& args) {
    // Nobody could answer the settings dialog: the scan goes on as without it.
    m_twain.setHideUI(args.hideUI || !DialogsAreSeen());
    if (args.resolution > 0) m_twain.setCurrentResolution(args.resolution);
    const bool feeder = args.mode == ScanMode::Feeder;
    ScanStatus status;
    std::optional<ScanStatus> written; // the page report written last
    if (!OpenSource(args)) {
        status = {ScanState::Failed, exchange::kNoMoreImages, 0};
    } else {
        if (feeder) m_twain.selectFeeder();
        for (int n = 0;; ++n) {
            const QString page = PagePath(n);
            const twain::Status acquired = m_twain.acquireToFilename(this, page);
            if (acquired != twain::Status::Good) {
                status.state = ScanState::Failed;
                status.tstat = exchange::kNoMoreImages;
                break;
            }
            status.tstat = feeder ? m_twain.state() : exchange::kNoMoreImages;
            KillFile(QRValuePath(n));
            QString text;
            if (State().qrFlag && dyp::dypQRScan(page, text) == 1) WriteQRValue(n, DecodedText(text));
            status.count = n + 1;
            status.state = ScanState::ImagesReady;
            // The last page's report ends the run: it follows below.
            if (status.tstat < twain::kStateTransferReady) break;
            WriteScanStatus(status, written);
            written = status;
            Delay(kFeederPagePause);
        }
    }
    // The report that ends the run comes last: a page may start the next run as soon as it sees
    // it, and the next instance must then find the source closed and the program's lock free.
    m_twain.closeSource();
    instance::release(ExchangeFolder(), kInstanceLock);
    WriteScanStatus(status, written);
}

void FrmMain::Unload() {
    // The job is done: the next start may run while this process winds down.
    instance::release(ExchangeFolder(), kInstanceLock);
    close();
    emit finished();
}

} // namespace vevudu
