/*
 * Handles both directions of the /scan command line: build turns a page's ScanOrder into words,
 * parse reads them back into ScanArgs, and JobOf picks the job by the whole text. Mode words are
 * compared with decimal text, so MODE 2 or 3 from build parses back as Feeder or Camera, and any
 * other MODE parses back as OnePage.
 */
#include "ScanArgs.h"

#include "NumberText.h"
#include "VevuduExchange.h"

#include <QStringList>

namespace vevudu {
namespace {

const QString kScanWord = QStringLiteral("/scan");

ScanMode modeOf(const QString& word) {
    // Only Feeder and Camera are tried, and anything else is OnePage: "02" or "" scans one page.
    for (ScanMode mode : {ScanMode::Feeder, ScanMode::Camera})
        if (word == QString::number(int32_t(mode))) return mode;
    return ScanMode::OnePage;
}

double numberOf(const QString& word) {
    return NumberText::read(word).value_or(0);
}

} // namespace

Job JobOf(const QString& commandLine) {
    if (commandLine == kListSourcesLine) return Job::ListSources;
    if (commandLine.isEmpty() || commandLine == kSelectSourceLine) return Job::SelectSource;
    return Job::Other;
}

std::optional<ScanArgs> ScanArgs::parse(const QString& commandLine) {
    const QStringList words = commandLine.split(u' ', Qt::KeepEmptyParts);
    if (words.size() < 7 || words[0] != kScanWord || words[1] != exchange::kCallerMarker) return std::nullopt;
    ScanArgs args;
    args.mode = modeOf(words[2]);
    args.hideUI = words[3] != QLatin1String("0");
    args.resolution = numberOf(words[4]);
    const auto index = NumberText::toLong(numberOf(words[5]));
    args.sourceIndex = index ? std::optional<int>(*index) : std::nullopt;
    args.qrCode = words[6] == QLatin1String("1");
    // The size test keeps a 7-word line from reading past the end.
    args.multi = words.size() > 7 && numberOf(words[7]) == 1;
    return args;
}

QString ScanArgs::build(const ScanOrder& order) {
    QStringList words{kScanWord, exchange::kCallerMarker};
    for (int32_t number :
         {order.MODE, order.SSET == 1 ? 0 : 1, order.RESOLUTION, order.SSI, order.QRCODE, order.IsMulti})
        words << QString::number(number);
    // The numbers hold no blanks, so parse's split gets back exactly these 8 words.
    return words.join(u' ');
}

} // namespace vevudu
