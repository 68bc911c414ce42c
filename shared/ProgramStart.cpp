#include "ProgramStart.h"

#include <QByteArray>
#include <QStringList>

#include <clocale>
#include <langinfo.h>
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

bool UseUtf8Characters() {
    const auto utf8 = [] {
        const char* codeset = ::nl_langinfo(CODESET);
        return codeset && (qstricmp(codeset, "UTF-8") == 0 || qstricmp(codeset, "utf8") == 0);
    };
    if (utf8()) return true;
    // C.UTF-8 is built into the C library (glibc 2.35 on): it needs no generated locale.
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8();
}

} // namespace ProgramStart
