#include "TestMachine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace testmachine {

void isolate() {
    // The service's settings, as the README's table names them, and the install's own.
    for (const char* name :
         {"ORVANE_ANSI_CODEPAGE", "ORVANE_DRIVE_ROOT", "ORVANE_REGISTRY_DIR", "ORVANE_PORT_ALIASES",
          "ORVANE_SYSFS_ROOT", "ORVANE_UNIT_DIR", "ORVANE_SYSTEM_ROOT", "ORVANE_LOGINCTL",
          "ORVANE_PROGRAM_USER", "ORVANE_CARDREADER_LIB", "ORVANE_CARDREADER_FIXTURE",
          "ORVANE_VIRTUAL_CAMERAS", "ORVANE_PREFIX", "ORVANE_INSTALL_FROM"})
        qunsetenv(name);
    qputenv("ORVANE_LOGINCTL", ORVANE_TEST_SUPPORT_DIR "/fake-loginctl");
    qputenv("FAKE_LOGINCTL_DIR", ORVANE_TEST_SUPPORT_DIR "/logind-none");
    qputenv("ORVANE_PROGRAM_USER", kNoAccount);

    // Kept until the process ends; programs started as another user may pass the drive root.
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/orvane-test-machine-XXXXXX"));
    const QString drive = own.filePath(QStringLiteral("drive"));
    const QString registry = own.filePath(QStringLiteral("registry"));
    const QString runtime = own.filePath(QStringLiteral("runtime"));
    if (!own.isValid() || !QDir().mkpath(drive) || !QDir().mkpath(registry) || !QDir().mkpath(runtime) ||
        ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0) {
        std::fprintf(stderr, "test machine: cannot make a folder in %s\n", qPrintable(QDir::tempPath()));
        std::exit(1);
    }
    for (const QString& folder : {own.path(), drive})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    qputenv("ORVANE_DRIVE_ROOT", QFile::encodeName(drive));
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(registry));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

} // namespace testmachine
