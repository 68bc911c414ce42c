#pragma once
// Points ORVANE_DRIVE_ROOT at a fresh temporary folder (or at a given folder) for one test and
// restores the previous setting afterwards.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

class DriveRoot {
public:
    DriveRoot() : m_previous(saved()) { qputenv("ORVANE_DRIVE_ROOT", m_dir.path().toLocal8Bit()); }
    explicit DriveRoot(const QString& folder) : m_previous(saved()) {
        if (folder.isEmpty())
            qunsetenv("ORVANE_DRIVE_ROOT");
        else
            qputenv("ORVANE_DRIVE_ROOT", folder.toLocal8Bit());
    }
    ~DriveRoot() {
        if (m_previous)
            qputenv("ORVANE_DRIVE_ROOT", *m_previous);
        else
            qunsetenv("ORVANE_DRIVE_ROOT");
    }
    DriveRoot(const DriveRoot&) = delete;
    DriveRoot& operator=(const DriveRoot&) = delete;

    // The temporary folder (when this object made one).
    QString path() const { return m_dir.path(); }

private:
    static std::optional<QByteArray> saved() {
        if (!qEnvironmentVariableIsSet("ORVANE_DRIVE_ROOT")) return std::nullopt;
        return qgetenv("ORVANE_DRIVE_ROOT");
    }

    QTemporaryDir m_dir;
    std::optional<QByteArray> m_previous;
};
