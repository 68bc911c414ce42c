#pragma once
// How the start prompt breaks a hint line that is wider than its box: pieces about as wide as the
// box allows, and never a closing punctuation mark at the start of a printed line.

#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>

namespace pavisto::LineWrap {

// The width of a text in the font the lines are measured in (any unit, the same for all widths).
using Measure = std::function<int(const QString&)>;

// True for the characters that must not begin a printed line: the closing punctuation of
// Chinese and Western text ("。，、；：？！…·¨’”∶〕〉》」』．〗】）］｝〃", ".,?!:;", the apostrophe
// and the double quotation mark).
bool IsClosingPunctuation(QChar c);

// The printed pieces of one line that holds no line break, for a box of usable width `maxWidth`,
// where `unitWidth` is the width of one "字" and `width` measures texts. A line no wider than
// `maxWidth` is one piece. A wider one is cut from its start: each piece begins with
// maxWidth / unitWidth characters (integer division, at least one) and takes one more character
// while it is not at the end of the line and its width plus `unitWidth` still fits `maxWidth`.
// Closing punctuation that follows the cut (a run of it too) is kept at the end of the piece,
// which may then be wider than `maxWidth`. The pieces joined give the line back: no character is lost.
QStringList BreakLine(const QString& line, int maxWidth, int unitWidth, const Measure& width);

} // namespace pavisto::LineWrap
