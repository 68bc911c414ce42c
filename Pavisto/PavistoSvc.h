#pragma once
// PavistoSvc: the start window of the capture program. It shows nothing and takes no input; it
// begins one run per program start (single instance, the command line, the caller's window),
// branches into the kind of run the command line asks for, and ends every run in Captured, which
// reports the result through the exchange file PVX.cfg and lets the program end.

#include "CaptureArgs.h"
#include "PavistoExchange.h"
#include "desktop.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace pavisto {

class PavistoSvc;

// How the runs that need windows or a browser begin. main() fills these from the libraries that
// build those windows; a run whose starter is empty ends at once: a prompt or editor run with code
// 0, a page run with an empty cap.jpg and code 3.
struct RunStarters {
    // MODE "1": creates the start prompt with `svc` as its C_UC, makes it topmost and shows it in
    // its normal size; returns it. The prompt ends the run through svc.Captured, or goes on into
    // the editor through svc.OpenEditor.
    std::function<QWidget*(PavistoSvc& svc)> prompt;
    // Any MODE other than "1", "2" and "3": creates the editor over `screen` (the picture of the
    // screen taken for it) with `svc` as its C_UC, makes it topmost and shows it maximised;
    // returns it. The editor ends the run through svc.Captured.
    std::function<QWidget*(PavistoSvc& svc, const QImage& screen)> editor;
    // MODE "3": renders the page at the address off screen and writes cap.jpg; returns when done.
    // The address is [SCSTATS] CURL read whole; the run empties the key once it has read it.
    std::function<void(const QString& url)> capturePage;
};

class PavistoSvc : public QObject {
    Q_OBJECT
public:
    explicit PavistoSvc(RunStarters starters, QObject* parent = nullptr);

    // The start, once per program start, with the command-line text (the program's arguments
    // joined by single blanks). A second instance, or a command line that is refused, unloads at
    // once (only LERROR is written). Otherwise writes [SCSTATS] STAT = "1" and begins the run the
    // MODE asks for; runs without a window (whole screen, web page) end inside this call.
    void Start(const QString& commandLine);

    // The start where no display can be reached: nothing can be shown or grabbed, so an accepted
    // run ends at once as cancelled (code 0), the reason in LERROR. Refused starts as Start.
    void EndWithoutDisplay(const QString& commandLine);

    // Opens the editor for the run (the starters' editor) over a picture of the screen taken now
    // (GrabScreen) and keeps it, to release it at the end; without an editor, ends the run with
    // code 0, and without a picture of the screen too, the reason recorded. The start prompt
    // calls it for its start button.
    QWidget* OpenEditor();

    // Ends the run: [INFOS] LERROR = the last error, [SCSTATS] CSTAT = code, then STAT = "2";
    // releases the prompt and the editor;
    // brings the caller's window back to the front in the state it had at the start; unloads.
    // IStr (the picture's base64 text) is not used: the service reads cap.jpg.
    void Captured(exchange::RunResult code, const QString& IStr);

    // The watermark of the editor's output. Nothing sets them, so they keep their start values.
    bool WaterMark() const { return m_waterMark; }
    void setWaterMark(bool value) { m_waterMark = value; }
    int16_t WaterMark_POS() const { return m_waterMarkPos; }
    void setWaterMark_POS(int16_t value) { m_waterMarkPos = value; }
    // Kept within 0..255.
    int16_t WaterMark_Alpha() const { return m_waterMarkAlpha; }
    void setWaterMark_Alpha(int16_t value);
    // A picture as base64 text.
    QString WaterMark_PIC() const { return m_waterMarkPic; }
    void setWaterMark_PIC(const QString& value) { m_waterMarkPic = value; }

    // True once the start window has unloaded.
    bool isUnloaded() const { return m_unloaded; }

signals:
    // The start window has unloaded ([INFOS] LERROR written): the program may end. Emitted once.
    void unloaded();

private:
    // The steps every start begins with: single instance, the exchange folder, the command line.
    // Unloads and gives nullopt when the program must end at once.
    std::optional<pavisto::CaptureArgs> Begin(const QString& commandLine);
    enum class CallerAction : int {
        Minimise = 0,  // and wait 300 ms for the desktop to repaint
        BringBack = 1, // in front, normal when it was normal at the start, maximised otherwise
    };
    void ShowCallerWindow(CallerAction action);
    void Unload();

    RunStarters m_starters;
    desktop::WindowId m_caller = 0;
    desktop::ShowState m_callerState = desktop::ShowState::Normal;
    QPointer<QWidget> m_prompt;
    QPointer<QWidget> m_editor;
    bool m_unloaded = false;

    bool m_waterMark = false;
    int16_t m_waterMarkPos = 0;
    int16_t m_waterMarkAlpha = 0;
    QString m_waterMarkPic;
};

} // namespace pavisto
