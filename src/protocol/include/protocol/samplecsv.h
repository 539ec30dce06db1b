// SPDX-License-Identifier: MIT
#ifndef SAMPLECSV_H
#define SAMPLECSV_H

#include "protocol/readings.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// One sample of a supply's periodic readings as a CSV row, the one rule for
// every program that writes samples out: full precision, the output and the
// fault named as the panel names them, and an empty field for whatever was
// missed, so nothing is made up.
namespace protocol {

/// A sample's readings at full precision, in the order of readingRows();
/// nothing for a reading that was missed.
using ReadingValues = std::array<std::optional<double>, readingCount>;

/// The status word among the readings, when it was read.
std::optional<int> statusWordOf(const ReadingValues &values);

/// The time as ISO 8601 in UTC with milliseconds, "2026-01-31T23:59:59.123Z".
QString isoTime(const QDateTime &time);

/// A CSV field, quoted when it holds a comma, a quote or a line end.
QString csvField(const QString &text);

/// The CSV header line, without its line end; with the name column last when named.
QString csvHeader(bool named = false);

/// The CSV row of a sample, without its line end: time, host, the five
/// readings, output, fault, status word, and the name when named; empty fields
/// for what was missed.
QString csvRow(const QDateTime &time, const QString &host, const ReadingValues &values,
               const QString &name = QString(), bool named = false);

/// A reading at the supply's full precision, as logs and machine-readable output carry it;
/// empty when it was missed.
QString fullField(std::optional<double> value);

/// The status word as "0x" and four or more hexadecimal digits; empty when missed.
QString statusWordField(std::optional<int> word);

/// The output state named as the panel names it, "ON" or "OFF"; empty when missed.
QString outputField(std::optional<int> word);

/// The fault named as the panel names it ("No", "V DC", "Temp", ...); empty when missed.
QString faultField(std::optional<int> word);

} // namespace protocol

#endif
