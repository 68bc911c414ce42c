#pragma once
// cIniOperation: single keys of one INI file, read and written in the ANSI code page (see
// platform/profile). Another program may read and write the same file key by key at any time.

#include <QString>

#include <cstdint>

class cIniOperation {
public:
    // Points at OVGS.cfg in the program folder. Nothing is read or created yet.
    cIniOperation();

    // Stores the value (cut to its first 256 characters) under the key, creating the file when
    // it is missing (its folder must exist). A value, key or section that holds a line break is
    // refused, as is a key with "=" or a section with "]": they would make keys of their own in
    // the shared file. True when written; false when refused or when the file could not be
    // replaced.
    bool WriteIni(const QString& section, const QString& key, const QString& value);

    // The key's value, at most 255 bytes of it in the ANSI code page, without the spaces around
    // it; the empty text when the file, section or key is missing.
    QString ReadIni(const QString& section, const QString& key) const;

    // WriteIni of the value as decimal digits ("-1").
    bool SetLong(const QString& section, const QString& key, int32_t value);

    // ReadIni read as a number and made whole (a half to the even neighbour: "2.5" gives 2,
    // "3.5" gives 4); 0 when the text is no number or lies beyond the 32-bit range.
    int32_t GetLong(const QString& section, const QString& key) const;

    // The file path. Writing resolves the text: "\" becomes "/"; a path that begins with the
    // drive root stays as it is; leading "../" climb from the program folder, never above the
    // drive root; anything else, also a text that begins with "/" or "./", lies under the program
    // folder.
    QString path() const { return m_path; }
    void path(const QString& pval);

private:
    QString m_path;
};
