#include "ProgramStart.h"

#include <QStringList>

#include <sys/stat.h>

namespace ProgramStart {

QString CommandLine(int argc, char** argv) {
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    return words.join(u' ');
}

mode_t KeepCreatedFilesPrivate() {
    return ::umask(S_IRWXG | S_IRWXO);
}

} // namespace ProgramStart
