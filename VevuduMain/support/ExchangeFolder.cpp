#include "support/ExchangeFolder.h"

#include "FileOperator.h"
#include "PrivateFolder.h"
#include "VevuduExchange.h"

namespace vevudu {

QString ExchangeFolder() {
    const QString folder = FileOperator::MakeAppDriveDir(exchange::kFolder);
    // Once per run, not at every path: making it private reads the whole folder.
    static QString madePrivate;
    if (folder != madePrivate) {
        PrivateFolder::Restrict(folder, true);
        PrivateFolder::Restrict(folder + u'/' + exchange::kQRFolder, true);
        madePrivate = folder;
    }
    return folder;
}

} // namespace vevudu
