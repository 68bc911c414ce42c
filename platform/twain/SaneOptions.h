#pragma once
// Reading and setting the options of an open SANE device by name. Internal to the scanner layer;
// call only while the device is not scanning.

#include <QString>
#include <QStringList>

#include <sane/sane.h>

#include <optional>

namespace twain::options {

// The option's index, when the device has an active option of that name.
std::optional<SANE_Int> find(SANE_Handle handle, const char* name);

// The entries of a string option with a list of allowed values, and its current value.
QStringList stringList(SANE_Handle handle, const char* name);
QString stringValue(SANE_Handle handle, const char* name);
bool setString(SANE_Handle handle, const char* name, const QString& value);

// A number option (whole or fixed-point), read as a number.
std::optional<double> number(SANE_Handle handle, const char* name);

// The values a number option allows: a list, or a range (min, max, step; step 0: any).
struct Allowed {
    QList<double> list;
    double min = 0, max = 0, step = 0;
    bool isRange = false;
};
std::optional<Allowed> allowed(SANE_Handle handle, const char* name);

// Sets a number option to the allowed value nearest to `value`. True when the device took it.
bool setNumber(SANE_Handle handle, const char* name, double value);

// The entry of a scan-source list that stands for the document feeder, or -1 when none does.
int feederEntry(const QStringList& sources);

} // namespace twain::options
