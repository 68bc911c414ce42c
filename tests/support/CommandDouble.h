#pragma once
// Puts the recording double of system commands (command-double.sh) in a folder of its own under
// the names a test asks for, and reads back what it recorded. `environment()` gives what a child
// process needs to find the double; `exportEnvironment()` sets it for this process until the
// object goes away.

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

class CommandDouble {
public:
    explicit CommandDouble(const QStringList& names) {
        if (!m_dir.isValid()) return;
        QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
        QDir(m_dir.path()).mkpath(QStringLiteral("records"));
        for (const QString& name : names) {
            m_valid = QFile::link(QStringLiteral(COMMAND_DOUBLE_SCRIPT), binDir() + u'/' + name) && m_valid;
        }
    }
    ~CommandDouble() {
        if (m_exported) {
            qputenv("PATH", m_savedPath);
            qunsetenv("COMMAND_DOUBLE_DIR");
        }
    }
    CommandDouble(const CommandDouble&) = delete;
    CommandDouble& operator=(const CommandDouble&) = delete;

    bool isValid() const { return m_dir.isValid() && m_valid; }
    QString binDir() const { return m_dir.path() + QStringLiteral("/bin"); }
    QString recordDir() const { return m_dir.path() + QStringLiteral("/records"); }

    // PATH holds only the double's folder, so no real tool of this machine is found.
    void exportEnvironment() {
        if (!m_exported) m_savedPath = qgetenv("PATH");
        m_exported = true;
        qputenv("PATH", binDir().toLocal8Bit());
        qputenv("COMMAND_DOUBLE_DIR", recordDir().toLocal8Bit());
    }
    void addTo(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("PATH"), binDir());
        env.insert(QStringLiteral("COMMAND_DOUBLE_DIR"), recordDir());
    }

    // Each call: the name it was called by, then its arguments.
    QList<QStringList> calls() const {
        QFile f(recordDir() + QStringLiteral("/calls"));
        QList<QStringList> result;
        if (!f.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty()) result.append(QString::fromUtf8(line).split(QChar(0x1f)));
        }
        return result;
    }
    void clearCalls() const { QFile::remove(recordDir() + QStringLiteral("/calls")); }

    // Calls of `name` whose first argument is `firstArgument` fail with `exitCode` and `message`.
    void fail(const QString& name, const QString& firstArgument, int exitCode,
              const QByteArray& message) const {
        write(name, firstArgument, QStringLiteral(".fail"),
              QByteArray::number(exitCode) + '\n' + message + '\n');
    }
    // Calls of `name` whose first argument is `firstArgument` print `output`.
    void answer(const QString& name, const QString& firstArgument, const QByteArray& output) const {
        write(name, firstArgument, QStringLiteral(".out"), output);
    }
    void clearAnswers() const {
        for (const QString& f :
             QDir(recordDir()).entryList({QStringLiteral("*.fail"), QStringLiteral("*.out")}))
            QFile::remove(recordDir() + u'/' + f);
    }

private:
    void write(const QString& name, const QString& firstArgument, const QString& suffix,
               const QByteArray& bytes) const {
        writeFile(recordDir() + u'/' + name + u'@' + firstArgument + suffix, bytes);
    }

    QTemporaryDir m_dir;
    bool m_valid = true;
    bool m_exported = false;
    QByteArray m_savedPath;
};
