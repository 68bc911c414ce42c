#include "PavistoSvc.h"

#include "CaptureArgs.h"
#include "Common.h"
#include "PavistoExchange.h"
#include "ProgramState.h"
#include "ScreenGrab.h"
#include "instance.h"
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
    Captured(0, QString());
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
    if (args.WMin == QLatin1String("1")) ShowCallerWindow(0);

    WriteIni(kSCSTATS, kSTAT, ToText(RunState::Accepted));

    switch (args.Mode()) {
    case CaptureMode::Prompt:
        if (m_starters.prompt)
            m_prompt = m_starters.prompt(*this);
        else
            Captured(0, QString());
        break;
    case CaptureMode::WholeScreen:
        Delay(300);
        // A picture that could not be written ends the run as cancelled, as an editor closed
        // before its result would.
        if (CaptureWholeScreen())
            Captured(4, program.LastImageBase64);
        else
            Captured(0, QString());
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
        Captured(3, QString());
        break;
    }
    case CaptureMode::Editor:
        OpenEditor();
        break;
    }
}

QWidget* PavistoSvc::OpenEditor() {
    if (!m_starters.editor) {
        Captured(0, QString());
        return nullptr;
    }
    m_editor = m_starters.editor(*this);
    return m_editor;
}

void PavistoSvc::Captured(int code, const QString& /*IStr*/) {
    WriteIni(kSCSTATS, kCSTAT, QString::number(code));
    WriteIni(kSCSTATS, kSTAT, ToText(RunState::Ended));
    // Captured may run inside an event handler of either window: release them once it returns.
    if (m_editor) m_editor->deleteLater();
    if (m_prompt) m_prompt->deleteLater();
    m_editor = nullptr;
    m_prompt = nullptr;
    ShowCallerWindow(1);
    Unload();
}

void PavistoSvc::ShowCallerWindow(int action) {
    if (m_caller == 0) return;
    for (int step = 0; step < kMaxOwnerSteps; ++step) {
        const desktop::WindowId up = desktop::owner(m_caller);
        if (up == 0) break;
        m_caller = up;
    }
    if (action == 0) {
        desktop::minimise(m_caller);
        Delay(300);
    } else if (action == 1) {
        desktop::restore(m_caller, m_callerState != desktop::ShowState::Normal);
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
