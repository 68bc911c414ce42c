#pragma once
// The system code page and named character sets.
//
// The "ANSI code page" of the system is one setting shared by every program: the environment
// variable ORVANE_ANSI_CODEPAGE (an iconv name), CP936 when unset. Conversions go through iconv.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace codepage {

// iconv name of the ANSI code page in use.
QByteArray ansiName();

// Switches the ANSI code page of this process (tests; programs take the environment setting).
// An empty name goes back to the environment setting.
void setAnsiName(const QByteArray& name);

// Text to ANSI bytes; a character the code page cannot represent becomes "?".
QByteArray toAnsi(QStringView text);

// ANSI bytes to text; a byte sequence that is not valid in the code page becomes U+FFFD.
QString fromAnsi(const QByteArray& bytes);

// Number of bytes the UTF-16 unit takes in the ANSI code page: 1, or 2 for a double-byte
// character. A unit the code page cannot represent (and a lone surrogate) counts as 1 ("?").
int ansiWidth(char16_t unit);

// The longest start of `text` that takes at most maxBytes bytes in the ANSI code page, never
// ending inside a double-byte character or a surrogate pair (a pair becomes one "?", one byte):
// what a reader with a buffer of maxBytes + 1 bytes keeps of a text.
QStringView leftAnsiBytes(QStringView text, qsizetype maxBytes);

// The widths of all 65536 UTF-16 units in the ANSI code page currently set, indexed by unit
// (ansiWidth of each). Valid for the life of the process; for loops over long texts.
const uint8_t* ansiWidths();

// The unit's value in the ANSI code page as a signed 16-bit number: 0..255 for a single-byte
// character, (lead << 8 | trail) read as signed 16-bit for a double-byte one, 63 ("?") for a
// character the code page cannot represent.
int16_t ansiCode(char16_t unit);

// Conversions through any character set iconv knows (its names, case-insensitive).
// ok is false when iconv does not know the set; the result is then empty.
// Unconvertible characters become "?" when encoding and U+FFFD when decoding.
QByteArray encode(QStringView text, const QByteArray& charset, bool* ok = nullptr);
QString decode(const QByteArray& bytes, const QByteArray& charset, bool* ok = nullptr);

// True when iconv can convert between UTF-16 and the named set.
bool isKnownCharset(const QByteArray& charset);

} // namespace codepage
