#pragma once
// The settings the registry and serial layers read, pointed at test values for the life of one
// object and put back afterwards: a private registry store in a temporary folder, the sysfs root
// (the machine's until set) and the port aliases (none until set).

#include "ScopedEnv.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestSettings {
public:
    TestSettings() = default;
    TestSettings(const TestSettings&) = delete;
    TestSettings& operator=(const TestSettings&) = delete;

    // False when the registry folder could not be made; a fixture asserts this in SetUp.
    bool isValid() const { return m_registry.isValid(); }
    // The registry store's folder, which may hold other files of the test as well.
    QString registryPath() const { return m_registry.path(); }
    QString filePath(const QString& name) const { return m_registry.filePath(name); }

    static void setSysfsRoot(const QString& root) { qputenv("ORVANE_SYSFS_ROOT", root.toLocal8Bit()); }
    // "COM3=/dev/pts/4,COM4=/dev/pts/5"
    static void setAliases(const QString& text) { qputenv("ORVANE_PORT_ALIASES", text.toLocal8Bit()); }

private:
    QTemporaryDir m_registry;
    ScopedEnv m_settings{{"ORVANE_REGISTRY_DIR", m_registry.path().toLocal8Bit().constData()},
                         {"ORVANE_SYSFS_ROOT", nullptr},
                         {"ORVANE_PORT_ALIASES", nullptr}};
};
