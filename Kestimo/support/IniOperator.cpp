/*
 * Reads and writes single keys of "Kestimo.cfg" through platform/profile, keeping every value
 * within kBufferSize.
 */
#include "support/IniOperator.h"

#include "profile.h"

namespace kestimo {

IniOperator::IniOperator(const QString& folder) : m_path(folder + QStringLiteral("/Kestimo.cfg")) {}

void IniOperator::WriteIni(const QString& section, const QString& key, const QString& value) const {
    // Only the first 128 characters are written; the rest is dropped.
    profile::writeString(m_path, section, key, value.left(kBufferSize));
}

void IniOperator::WriteLastError(int number, const QString& text) const {
    // No separator: error 13 with "Type mismatch" becomes "13Type mismatch".
    WriteIni(QStringLiteral("INFOS"), QStringLiteral("LERROR"), QString::number(number) + text);
}

QString IniOperator::ReadIni(const QString& section, const QString& key) const {
    return profile::readString(m_path, section, key, kBufferSize);
}

} // namespace kestimo
