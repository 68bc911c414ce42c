#include "PavistoSvc.h"

#include "CaptureArgs.h"
#include "PavistoExchange.h"
#include "ProgramState.h"
#include "ScreenGrab.h"
#include "instance.h"
#include "shared/Common.h"
#include "support/Common.h"
#include "support/FileOperator.h"
#include "support/iniOperation.h"

#include <algorithm>

namespace pavisto {

namespace {
// A chain of dialogs is short; the bound only guards against windows that name each other.
constexpr int kMaxOwnerSteps = 32;
} // namespace

using namespace exchange;

PavistoSvc::PavistoSvc(RunStarters starters, QObject* parent)
    : QObject(parent), m_starters(std::move(starters)) {}

void PavistoSvc::setWaterMark_Alpha(int16_t value) {
    m_waterMarkAlpha = std::clamp<int16_t>(value, 0, 255);
}

std::optional<CaptureArgs> PavistoSvc::Begin(const QString& commandLine) {
    QString lockFailure;
    if (!instance::takeForRun(FileOperator::ExchangeFolder(), kLockFile, &lockFailure)) {
        Unload();
        return std::nullopt;
    }
    if (!lockFailure.isEmpty()) RecordError(1, lockFailure);
    FileOperator::KeepExchangePrivate();

    Program().Quality = 90;
    const CaptureArgs args = CaptureArgs::Parse(commandLine);
    if (!args.accepted) {
        Unload();
        return std::nullopt;
    }
    return args;
}

void PavistoSvc::EndWithoutDisplay(const QString& commandLine) {
    if (!Begin(commandLine)) return;
    RecordError(3, QStringLiteral("no display to capture"));
    WriteIni(kSCSTATS, kSTAT, ToText(RunState::Accepted));
    Captured(RunResult::Cancelled, QString());
}

void PavistoSvc::Start(const QString& commandLine) {
    const std::optional<CaptureArgs> begun = Begin(commandLine);
    if (!begun) return;
    const CaptureArgs& args = *begun;
    ProgramState& program = Program();
    program.PicType = args.picType;
    program.MaskColor = ParseColor(args.MColor);

    m_caller = desktop::foregroundWindow();
    m_callerState = desktop::showState(m_caller);
    program.LastImageBase64.clear();
    if (args.WMin == QLatin1String("1")) ShowCallerWindow(CallerAction::Minimise);

    WriteIni(kSCSTATS, kSTAT, ToText(RunState::Accepted));

    switch (args.Mode()) {
    case CaptureMode::Prompt:
        if (m_starters.prompt)
            m_prompt = m_starters.prompt(*this);
        else
            Captured(RunResult::Cancelled, QString());
        break;
    case CaptureMode::WholeScreen:
        Delay(300);
        // A picture that could not be written ends the run as cancelled, as an editor closed
        // before its result would.
        if (CaptureWholeScreen())
            Captured(RunResult::WholeScreen, program.LastImageBase64);
        else
            Captured(RunResult::Cancelled, QString());
        break;
    case CaptureMode::WebPage: {
        const QString url = ReadIniWhole(kSCSTATS, kCURL);
        // The address is this run's alone: a later run whose own address never reached the file
        // finds none, rather than loading this one again.
        WriteIni(kSCSTATS, kCURL, QString());
        if (m_starters.capturePage)
            m_starters.capturePage(url);
        else
            FileOperator::WriteBytesToFile({}, FileOperator::ExchangeFile(kPicture),
                                           FileOperator::FileMode::Private);
        Captured(RunResult::PageCaptured, QString());
        break;
    }
    case CaptureMode::Editor:
        OpenEditor();
        break;
    }
}

QWidget* PavistoSvc::OpenEditor() {
    if (!m_starters.editor) {
        Captured(RunResult::Cancelled, QString());
        return nullptr;
    }
    // The editor is shown only over the user's screen: never over a black or missing picture.
    const ScreenPicture screen = GrabScreen();
    if (screen.picture.isNull()) {
        RecordError(kNoScreenPictureError, QStringLiteral("no picture of the screen: ") + screen.failure);
        Captured(RunResult::Cancelled, QString());
        return nullptr;
    }
    m_editor = m_starters.editor(*this, screen.picture);
    return m_editor;
}

void PavistoSvc::Captured(RunResult code, const QString& /*IStr*/) {
    // The run's last error is in the file before its end is: the service, which reads it once it
    // finds STAT 2, must not take an earlier run's.
    WriteIni(kINFOS, kLERROR, LastErrorText());
    WriteIni(kSCSTATS, kCSTAT, ToText(code));
    WriteIni(kSCSTATS, kSTAT, ToText(RunState::Ended));
    // Captured may run inside an event handler of either window: release them once it returns.
    if (m_editor) m_editor->deleteLater();
    if (m_prompt) m_prompt->deleteLater();
    m_editor = nullptr;
    m_prompt = nullptr;
    ShowCallerWindow(CallerAction::BringBack);
    Unload();
}

void PavistoSvc::ShowCallerWindow(CallerAction action) {
    if (m_caller == 0) return;
    for (int step = 0; step < kMaxOwnerSteps; ++step) {
        const desktop::WindowId up = desktop::owner(m_caller);
        if (up == 0) break;
        m_caller = up;
    }
    switch (action) {
    case CallerAction::Minimise:
        desktop::minimise(m_caller);
        Delay(300);
        break;
    case CallerAction::BringBack:
        desktop::restore(m_caller, m_callerState != desktop::ShowState::Normal);
        break;
    }
}

void PavistoSvc::Unload() {
    WriteIni(kINFOS, kLERROR, LastErrorText());
    if (m_unloaded) return;
    m_unloaded = true;
    // The run is over: whatever the program still does (serving a copied picture) must not keep
    // the next run from starting.
    instance::release(FileOperator::ExchangeFolder(), kLockFile);
    emit unloaded();
}

} // namespace pavisto
