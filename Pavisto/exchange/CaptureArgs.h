#pragma once
// The command line of the capture program: how the service asks for a run, and how the program
// reads it back. Both sides hold the caller marker that tells the program the service started it.

#include "PavistoExchange.h"

#include <QString>

namespace pavisto {

// 35 characters without blanks, the same in the service and the program.
inline constexpr char kCallerMarker[] = "PavistoCaller-3f9c1a7e5b2d4068c1e9a";

struct CaptureArgs {
    // False when the program must end at once: a command line that is neither empty nor begins
    // with "/capture", one blank and the caller marker (compared exactly, letter case included).
    bool accepted = false;
    // The four values; their defaults stand unless the line has at least six words.
    QString MODE = QStringLiteral("0");      // "1" prompt, "2" whole screen, "3" web page, else the editor
    QString MColor = QStringLiteral("#000"); // mask colour text (ParseColor)
    QString WMin = QStringLiteral("0");      // "1" minimises the caller's window during the run
    QString picType = QStringLiteral("png"); // "png", "gif", anything else JPEG

    // Reads the command-line text, split at every single blank with empty words kept: word 0
    // "/capture", 1 the marker, 2 MODE, 3 MColor, 4 WMin, 5 picType; words beyond are ignored.
    static CaptureArgs Parse(const QString& commandLine);

    // The kind of run MODE asks for: "1", "2" and "3" exactly name theirs, any other text the editor.
    exchange::CaptureMode Mode() const;

    // The text the service starts the program with: "/capture", the marker and the four values,
    // each after one blank. The values go in unchanged (a value with a blank makes more words).
    static QString CommandLine(int mode, const QString& mColor, int wMin, const QString& picType);
};

} // namespace pavisto
