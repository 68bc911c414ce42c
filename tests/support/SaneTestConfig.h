#pragma once
// A SANE configuration of its own for one test: SANE_CONFIG_DIR points at a temporary folder
// that names the backends to load (dll.conf) and holds the test backend's settings (a copy of
// the installed test.conf with some values replaced), for the life of the object.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

class SaneTestConfig {
public:
    explicit SaneTestConfig(const QStringList& backends = {QStringLiteral("test")}) {
        m_old = qgetenv("SANE_CONFIG_DIR");
        m_hadOld = qEnvironmentVariableIsSet("SANE_CONFIG_DIR");
        QFile installed(QStringLiteral("/etc/sane.d/test.conf"));
        if (installed.open(QIODevice::ReadOnly)) m_testConf = installed.readAll();
        setBackends(backends);
        writeTestConf();
        qputenv("SANE_CONFIG_DIR", m_dir.path().toLocal8Bit());
    }
    ~SaneTestConfig() {
        if (m_hadOld)
            qputenv("SANE_CONFIG_DIR", m_old);
        else
            qunsetenv("SANE_CONFIG_DIR");
    }
    SaneTestConfig(const SaneTestConfig&) = delete;
    SaneTestConfig& operator=(const SaneTestConfig&) = delete;

    bool isValid() const { return m_dir.isValid() && !m_testConf.isEmpty(); }
    QString path() const { return m_dir.path(); }

    // The backends SANE loads, in this order; none gives a machine without scanners.
    void setBackends(const QStringList& backends) {
        QFile f(m_dir.filePath(QStringLiteral("dll.conf")));
        if (f.open(QIODevice::WriteOnly)) f.write(backends.join(u'\n').toUtf8() + '\n');
    }

    // A setting of the test backend ("number_of_devices", "mode", "depth", "test-picture"…), with
    // the value as the file writes it ("3", "Color", "\"Solid white\"").
    void setTestOption(const QString& key, const QString& value) {
        m_overrides[key] = value;
        writeTestConf();
    }

private:
    void writeTestConf() {
        QByteArray out;
        QMap<QString, QString> left = m_overrides;
        for (const QByteArray& line : m_testConf.split('\n')) {
            const QString key = QString::fromUtf8(line.simplified().split(' ').value(0));
            if (left.contains(key)) {
                out += (key + u' ' + left.take(key)).toUtf8() + '\n';
            } else {
                out += line + '\n';
            }
        }
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            out += (it.key() + u' ' + it.value()).toUtf8() + '\n';
        QFile f(m_dir.filePath(QStringLiteral("test.conf")));
        if (f.open(QIODevice::WriteOnly)) f.write(out);
    }

    QTemporaryDir m_dir;
    QByteArray m_testConf;
    QMap<QString, QString> m_overrides;
    QByteArray m_old;
    bool m_hadOld = false;
};
