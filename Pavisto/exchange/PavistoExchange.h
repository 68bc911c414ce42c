#pragma once
// What the service and the capture program agree on, beside the command line (CaptureArgs.h):
// where the program lies, the exchange folder and its files, the keys of the exchange file PVX.cfg
// and the values they take. Both sides name these only through this header.
//
// PVX.cfg is an INI file in the ANSI code page, read and written one key at a time:
//
//   [SCSTATS] CURL   the service, before a web-page run: the page address (PageAddress.h)
//   [SCSTATS] STAT   the service before every run: Waiting; the program once it has accepted its
//                    command line: Accepted; the program at the run's end, right after CSTAT: Ended
//   [SCSTATS] CSTAT  the program at the run's end: the run's RunResult. The service resets only
//                    STAT before a run, so a reader that finds STAT Ended finds this run's result.
//   [INFOS]   LERROR the program whenever it ends: the number of its last error directly followed
//                    by the error's text, "0" when there was none
//
// cap.jpg beside it holds the picture of every run that ends with a result above Cancelled, in the
// picture type the command line asked for (always JPEG for a web page), whatever its name says.

#include <QLatin1StringView>
#include <QString>

namespace pavisto::exchange {

// The program's name: its windows' title, its folder beside the service and, at the drive root,
// the name of its exchange folder.
inline constexpr QLatin1StringView kProgramName{"Pavisto"};
// The program file, relative to the service's folder.
inline constexpr QLatin1StringView kProgram{"Pavisto/Pavisto"};

// The exchange folder <drive root>/Pavisto and what lies in it.
inline constexpr QLatin1StringView kFolder = kProgramName;
inline constexpr QLatin1StringView kFile{"PVX.cfg"};
inline constexpr QLatin1StringView kPicture{"cap.jpg"};
// The program's instance lock, held by the instance that runs a capture; the service watches it
// to tell whether an instance still serves the run.
inline constexpr QLatin1StringView kLockFile{"Pavisto.lock"};

// Sections and keys of PVX.cfg.
inline constexpr QLatin1StringView kSCSTATS{"SCSTATS"};
inline constexpr QLatin1StringView kCURL{"CURL"};
inline constexpr QLatin1StringView kSTAT{"STAT"};
inline constexpr QLatin1StringView kCSTAT{"CSTAT"};
inline constexpr QLatin1StringView kINFOS{"INFOS"};
inline constexpr QLatin1StringView kLERROR{"LERROR"};

// [SCSTATS] STAT: where the run stands.
enum class RunState : int {
    Waiting = 0,  // the service has started a run and waits for its end
    Accepted = 1, // the program has accepted its command line; nobody acts on it
    Ended = 2,    // the run is over: CSTAT holds its result
};

// [SCSTATS] CSTAT: how a run ended.
enum class RunResult : int {
    Cancelled = 0,    // the prompt's Cancel, the editor's exit or Esc, or its window closed
    Finished = 1,     // the selection was finished
    Saved = 2,        // the selection was saved to a file the user chose
    Copied = 3,       // the selection was copied to the clipboard
    PageCaptured = 3, // a web page was captured (the same code as a copy)
    WholeScreen = 4,  // the whole screen was captured
};

// The kind of run the command line's MODE asks for (CaptureArgs::Mode).
enum class CaptureMode : int {
    Editor = 0,      // the editor at once; also every MODE not named here
    Prompt = 1,      // the start prompt, then the editor
    WholeScreen = 2, // the whole screen, without a window
    WebPage = 3,     // the page at [SCSTATS] CURL, rendered off screen
};

// The values as the file holds them: decimal text.
inline QString ToText(RunState state) {
    return QString::number(static_cast<int>(state));
}
inline QString ToText(RunResult result) {
    return QString::number(static_cast<int>(result));
}

} // namespace pavisto::exchange
