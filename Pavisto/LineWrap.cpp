#include "LineWrap.h"

#include <algorithm>

namespace pavisto::LineWrap {

bool IsClosingPunctuation(QChar c) {
    static const QString kClosing = QStringLiteral("。，、；：？！…·¨’”∶〕〉》」』．〗】）］｝〃") +
                                    QStringLiteral(".,?!:;") + QChar(u'\'') + QChar(u'"');
    return kClosing.contains(c);
}

QStringList BreakLine(const QString& line, int maxWidth, int unitWidth, const Measure& width) {
    if (width(line) <= maxWidth) return {line};
    const int first = std::max(1, unitWidth > 0 ? maxWidth / unitWidth : 1);
    const qsizetype length = line.size();
    QStringList pieces;
    qsizetype pos = 0;
    while (pos < length) {
        qsizetype n = first;
        QString piece = line.mid(pos, n);
        // Grows while the piece has not reached the end of the line and one more "字" still fits.
        while (pos + n < length) {
            const int w = width(piece);
            if (w >= maxWidth || w + unitWidth > maxWidth) break;
            ++n;
            piece = line.mid(pos, n);
        }
        pos += n;
        // Closing punctuation after the cut stays with the text it closes, a run of it as well.
        while (pos < length && IsClosingPunctuation(line.at(pos))) {
            piece += line.at(pos);
            ++pos;
        }
        pieces.append(piece);
    }
    return pieces;
}

} // namespace pavisto::LineWrap
