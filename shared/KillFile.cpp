#include "KillFile.h"

#include <QFile>

#include <unistd.h>

bool KillFile(const QString& path) {
    return !path.isEmpty() && ::unlink(QFile::encodeName(path).constData()) == 0;
}
