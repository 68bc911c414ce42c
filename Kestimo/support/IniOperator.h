#pragma once
// Kestimo.cfg, the card program's settings file in its own folder, read and written one key at a
// time with the private-profile rules (platform/profile), through a buffer of 128 characters.

#include <QString>

namespace kestimo {

class IniOperator {
public:
    static constexpr int kBufferSize = 128;

    // The settings file "Kestimo.cfg" in `folder`.
    explicit IniOperator(const QString& folder);

    // Sets the key to at most the first kBufferSize characters of the value; the file is created
    // when missing. A failure is ignored.
    void WriteIni(const QString& section, const QString& key, const QString& value) const;

    // Records an error as [INFOS] LERROR: its number directly followed by its text.
    void WriteLastError(int number, const QString& text) const;

    // The key's value, at most kBufferSize - 1 bytes of it, without the blanks around it; the
    // empty text when the file, section or key is missing.
    QString ReadIni(const QString& section, const QString& key) const;

    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace kestimo
