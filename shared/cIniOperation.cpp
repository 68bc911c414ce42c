#include "cIniOperation.h"

#include "NumberText.h"
#include "paths.h"
#include "profile.h"

namespace {

constexpr int kWriteCut = 256;   // characters of a value that are written
constexpr int kReadBuffer = 256; // bytes of the reader's buffer, its NUL included

} // namespace

cIniOperation::cIniOperation() : m_path(paths::join(paths::programFolder(), QStringLiteral("OVGS.cfg"))) {}

void cIniOperation::path(const QString& pval) {
    m_path = paths::resolve(pval, paths::Rooted::UnderProgramFolder);
}

bool cIniOperation::WriteIni(const QString& section, const QString& key, const QString& value) {
    return profile::writeString(m_path, section, key, value.left(kWriteCut));
}

QString cIniOperation::ReadIni(const QString& section, const QString& key) const {
    QString text = profile::readString(m_path, section, key, kReadBuffer);
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.mid(start, end - start);
}

bool cIniOperation::SetLong(const QString& section, const QString& key, int32_t value) {
    return WriteIni(section, key, QString::number(value));
}

int32_t cIniOperation::GetLong(const QString& section, const QString& key) const {
    const auto number = NumberText::read(ReadIni(section, key));
    if (!number) return 0;
    return NumberText::toLong(*number).value_or(0);
}
