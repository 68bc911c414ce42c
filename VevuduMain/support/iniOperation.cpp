#include "support/iniOperation.h"

#include "ExchangeFiles.h"
#include "VevuduExchange.h"
#include "cIniOperation.h"

namespace vevudu {
namespace {

cIniOperation exchangeFile() {
    cIniOperation ini;
    ini.path(ExchangeFolder() + u'/' + VevuduExchange::kFile);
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
