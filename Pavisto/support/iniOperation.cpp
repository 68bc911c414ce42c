#include "support/iniOperation.h"

#include "HttpData.h"
#include "PavistoExchange.h"
#include "profile.h"
#include "support/FileOperator.h"

namespace pavisto {

namespace {

constexpr int kWriteCut = 128;   // characters of a value that are written
constexpr int kReadBuffer = 128; // bytes of the reader's buffer, its NUL included
// A buffer larger than any exchange file the profile reader accepts (1 MiB).
constexpr int kWholeBuffer = (1 << 20) + 1;

QString exchangeFile() {
    return FileOperator::ExchangeFile(exchange::kFile);
}

} // namespace

bool WriteIni(const QString& section, const QString& key, const QString& value) {
    return profile::writeString(exchangeFile(), section, key, value.left(kWriteCut));
}

QString ReadIni(const QString& section, const QString& key) {
    return HttpData::TrimSpaces(profile::readString(exchangeFile(), section, key, kReadBuffer)).toString();
}

QString ReadIniWhole(const QString& section, const QString& key) {
    return HttpData::TrimSpaces(profile::readString(exchangeFile(), section, key, kWholeBuffer)).toString();
}

} // namespace pavisto
