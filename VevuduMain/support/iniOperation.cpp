/*
 * Gives WriteIni and ReadIni a fresh cIniOperation for each call, aimed at the exchange file in
 * ExchangeFolder(), so every call works out the path again and no open file state is kept between
 * calls.
 */
#include "support/iniOperation.h"

#include "VevuduExchange.h"
#include "cIniOperation.h"
#include "support/ExchangeFolder.h"

namespace vevudu {
namespace {

cIniOperation exchangeFile() {
    cIniOperation ini;
    ini.path(ExchangeFolder() + u'/' + exchange::kFile);
    return ini;
}

} // namespace

bool WriteIni(const QString& section, const QString& key, const QString& value) {
    return exchangeFile().WriteIni(section, key, value);
}

QString ReadIni(const QString& section, const QString& key) {
    return exchangeFile().ReadIni(section, key);
}

} // namespace vevudu
