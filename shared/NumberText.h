#pragma once
// Reading whole numbers out of the texts of settings files, as the INI and XML getters do.

#include <QStringView>

#include <cstdint>
#include <optional>

namespace NumberText {

// The number a text reads as: blanks around it allowed, an optional sign, decimal digits with an
// optional decimal point and fraction, and an optional exponent ("e" or "E"). Nothing else (no
// hexadecimal, no "inf" or "nan", no thousands separators); nullopt when the text is no number.
std::optional<double> read(QStringView text);

// The number made whole, a half rounded to the even neighbour (2.5 gives 2, 3.5 gives 4);
// nullopt when the result lies outside the 32-bit signed range.
std::optional<int32_t> toLong(double number);

} // namespace NumberText
