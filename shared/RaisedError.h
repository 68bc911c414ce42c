#pragma once
// RaisedError: an error that a routine of the system hands to its caller, with the error number
// and description the system gives it. The few routines that raise errors (the keyed table, the
// base64 encoders, the XML getters) throw a subclass; a caller that only skips its step may
// catch this base.

#include <QString>

#include <exception>

class RaisedError : public std::exception {
public:
    RaisedError(int number, QString description)
        : number(number), description(std::move(description)), m_what(this->description.toUtf8()) {}

    const char* what() const noexcept override { return m_what.constData(); }

    int number;
    QString description;

private:
    QByteArray m_what;
};
