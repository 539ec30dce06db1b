// SPDX-License-Identifier: MIT
#ifndef READINGVALUES_H
#define READINGVALUES_H

#include <QString>

#include <optional>

// The readings as numbers, for programs that log them: where the panel's
// labels show 0.0 or the raw text for a reply that holds no number, these
// give nothing, so a missed reading is never taken for a measured one.
namespace protocol {

/// The output current: field 1 cut and read as currentText reads it, to three decimals.
std::optional<double> currentValue(const QString &reply);

/// A temperature or the DC-link voltage: field 1 as a number, rounded to tenths.
std::optional<double> tenthsValue(const QString &reply);

/// The output voltage: field 1 without its last three characters, as a number.
std::optional<double> voltageValue(const QString &reply);

} // namespace protocol

#endif
