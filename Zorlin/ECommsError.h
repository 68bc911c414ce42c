#pragma once
// The exception the serial engine raises when a port cannot be opened.

#include <QString>

#include <stdexcept>

class ECommsError : public std::runtime_error {
public:
    explicit ECommsError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    // The message text as the engine wrote it.
    QString message() const { return m_message; }

private:
    QString m_message;
};
