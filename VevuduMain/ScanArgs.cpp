/*
 * Decides the job by comparing the whole command line, and reads the /scan form word by word into
 * ScanArgs. Numeric words go through NumberText, while the mode word sets camera or feeder by its
 * exact text.
 */
#include "ScanArgs.h"

#include "NumberText.h"
#include "VevuduExchange.h"

#include <QStringList>

namespace vevudu {
namespace {

double numberOf(const QString& word) {
    return NumberText::read(word).value_or(0);
}

} // namespace

Job JobOf(const QString& commandLine) {
    if (commandLine == QLatin1String("/getscanerlist")) return Job::ListSources;
    if (commandLine.isEmpty() || commandLine == QLatin1String("/select")) return Job::SelectSource;
    return Job::Other;
}

std::optional<ScanArgs> ScanArgs::parse(const QString& commandLine) {
    // Two blanks in a row give an empty word, which shifts every later word; an empty numeric word
    // reads as 0.
    const QStringList words = commandLine.split(u' ', Qt::KeepEmptyParts);
    if (words.size() < 7 || words[0] != QLatin1String("/scan") || words[1] != VevuduExchange::kCallerMarker)
        return std::nullopt;
    ScanArgs args;
    args.camera = words[2] == QLatin1String("3");
    args.feeder = words[2] == QLatin1String("2");
    args.hideUI = words[3] != QLatin1String("0");
    args.resolution = numberOf(words[4]);
    const auto index = NumberText::toLong(numberOf(words[5]));
    // toLong gives nothing for a number outside whole 32-bit values, and the index stays nullopt.
    args.sourceIndex = index ? std::optional<int>(*index) : std::nullopt;
    args.qrCode = words[6] == QLatin1String("1");
    args.multi = words.size() > 7 && numberOf(words[7]) == 1;
    return args;
}

} // namespace vevudu
