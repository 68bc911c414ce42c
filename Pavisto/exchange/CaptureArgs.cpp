/*
 * Builds and reads the capture command line. CommandLine joins the prefix and the four values with
 * single blanks. Parse accepts an empty line or one that begins with the prefix, and it fills the
 * values only when at least six words arrive. Mode maps the MODE text to a kind of run.
 */
#include "CaptureArgs.h"

#include <QStringList>

namespace pavisto {

namespace {
QString prefix() {
    return QStringLiteral("/capture ") + QLatin1String(kCallerMarker);
}
} // namespace

CaptureArgs CaptureArgs::Parse(const QString& commandLine) {
    CaptureArgs args;
    args.accepted = commandLine.isEmpty() || commandLine.startsWith(prefix());
    if (!args.accepted) return args;
    const QStringList words = commandLine.split(u' ', Qt::KeepEmptyParts);
    // With fewer than six words all four defaults stand, not only the missing ones.
    if (words.size() >= 6) {
        args.MODE = words[2];
        args.MColor = words[3];
        args.WMin = words[4];
        args.picType = words[5];
    }
    return args;
}

exchange::CaptureMode CaptureArgs::Mode() const {
    using exchange::CaptureMode;
    for (const CaptureMode mode : {CaptureMode::Prompt, CaptureMode::WholeScreen, CaptureMode::WebPage}) {
        if (MODE == QString::number(static_cast<int>(mode))) return mode;
    }
    return CaptureMode::Editor;
}

QString CaptureArgs::CommandLine(int mode, const QString& mColor, int wMin, const QString& picType) {
    return prefix() + u' ' + QString::number(mode) + u' ' + mColor + u' ' + QString::number(wMin) + u' ' +
           picType;
}

} // namespace pavisto
