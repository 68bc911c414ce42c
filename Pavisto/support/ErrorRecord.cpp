/*
 * Keeps one process-wide error, a number and a message, in a function-local static. Each
 * RecordError replaces it, ForgetErrors resets it to number 0, and LastErrorText formats it.
 */
#include "support/ErrorRecord.h"

namespace pavisto {

namespace {
struct LastError {
    int number = 0;
    QString message;
};

LastError& lastError() {
    static LastError error;
    return error;
}
} // namespace

void RecordError(int number, const QString& message) {
    lastError() = {number, message};
}

QString LastErrorText() {
    const LastError& e = lastError();
    if (e.number == 0) return QStringLiteral("0");
    return QString::number(e.number) + e.message;
}

void ForgetErrors() {
    lastError() = LastError();
}

} // namespace pavisto
