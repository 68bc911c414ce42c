#pragma once
// iniOperation: single keys of Vevudu.cfg in the exchange folder, the program's side of the
// exchange with the service.

#include <QString>

namespace vevudu {

// Writes the value (at most its first 256 characters) under the key; the file's path is worked
// out at every call, which also creates the exchange folder. True when written.
bool WriteIni(const QString& section, const QString& key, const QString& value);

// The key's value: at most 255 bytes of it, up to a NUL, without blanks around it; "" when the
// file, section or key is missing.
QString ReadIni(const QString& section, const QString& key);

} // namespace vevudu
