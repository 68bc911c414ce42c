#pragma once
// The capture program's side of its exchange file PVX.cfg in the exchange folder (see
// FileOperator.h), one key at a time, in the ANSI code page.

#include <QString>

namespace pavisto {

// Stores the value, cut to its first 128 characters. True when written.
bool WriteIni(const QString& section, const QString& key, const QString& value);

// The key's value, at most 127 bytes of it in the ANSI code page, without the blanks around it;
// the empty text when the file, section or key is missing.
QString ReadIni(const QString& section, const QString& key);

// The key's value whole, without the blanks around it: for the page address, which a cut would
// turn into the address of another page.
QString ReadIniWhole(const QString& section, const QString& key);

} // namespace pavisto
