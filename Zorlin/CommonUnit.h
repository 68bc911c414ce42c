#pragma once
// Reading the texts that cross the control's interface.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Hexadecimal text (ANSI bytes) to bytes: length / 2 bytes (a last odd digit is ignored), each
// from its two digits in either case. At the first pair that is not two hex digits the
// conversion stops; that byte and all later ones stay 0, and the count does not change.
QByteArray HexStr2Bytes(const QByteArray& text);

// Cuts `text` at each occurrence of `delimiter`. A piece before a delimiter is kept only when it
// is not empty; the rest after the last delimiter is always kept, also when empty. An empty
// delimiter cuts nothing: the text is the one piece.
QStringList SplitByDelimiter(const QString& text, const QString& delimiter);
