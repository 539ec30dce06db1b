// SPDX-License-Identifier: MIT
#ifndef READINGFORMAT_H
#define READINGFORMAT_H

#include "protocol/readings.h"

#include <QString>

#include <optional>

// How the supply's reply lines become the texts of the measurement labels.
// Numbers are read and written in the C locale, whatever the user's locale.
namespace protocol {

/// The output current's label text: field 1 cut at its first CR and LF and
/// trimmed, shown with three decimals when it is a number, as it stands otherwise.
QString currentText(const QString &reply);

/// The value rounded to tenths, halves away from zero.
double roundedToTenths(double value);

/// A temperature or DC-link label text: field 1 as a number, rounded to
/// tenths and shown with one decimal; nothing when field 1 is no number, so
/// the label keeps its last reading.
std::optional<QString> tenthsText(const QString &reply);

/// The output voltage's label text: field 1 without its last three
/// characters; nothing when those hold no digit, so the label keeps its last
/// reading.
std::optional<QString> voltageText(const QString &reply);

/// A reading's value at full precision as the panel's label words it: the current and the
/// voltage with three decimals, the DC link and the temperatures rounded to tenths.
QString readingValueText(Reading reading, double value);

/// The status word: field 1 as hexadecimal; nothing when it is empty,
/// malformed or does not fit a signed 32-bit integer.
std::optional<int> statusWordFromReply(const QString &reply);

} // namespace protocol

#endif
