// SPDX-License-Identifier: MIT
#ifndef POLVANE_REPORT_H
#define POLVANE_REPORT_H

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "protocol/readings.h"
#include "protocol/samplecsv.h"

#include <array>
#include <optional>

// How readings leave the program: CSV rows, JSON objects and aligned text.
// A reading that was missed stays empty (null in JSON); nothing is made up.
namespace cli {

/// One sample of one supply; every reading is optional, since any may be missed.
struct Snapshot {
    QString host;
    /// The inventory's name of the supply; empty for one given by address.
    QString name;
    QDateTime time;
    /// The periodic readings at the supply's full precision, by protocol::Reading.
    std::array<std::optional<double>, protocol::readingCount> readings;
    // Only the status command reads these.
    std::optional<QString> identification;
    std::optional<QString> model;
    std::optional<QString> firmware;
    /// Why the supply could not be asked at all; empty when it was.
    QString error;

    std::optional<double> &operator[](protocol::Reading reading) { return readings[int(reading)]; }
    std::optional<double> value(protocol::Reading reading) const { return readings[int(reading)]; }
    /// The status word, when it was read.
    std::optional<int> statusWord() const;
    /// True when any periodic reading came.
    bool anyReading() const;
};

/// A text from the supply as it may be shown on a terminal: every control
/// character written as \xNN, so a reply can never drive the terminal.
QString visibleText(const QString &text);

// The CSV rule and the fields it shares with the other outputs are the protocol's, so
// every program that writes samples out writes them alike.
using protocol::csvHeader;
using protocol::faultField;
using protocol::fullField;
using protocol::isoTime;
using protocol::outputField;
using protocol::statusWordField;

/// The CSV row of a sample, without its line end (protocol::csvRow()).
QString csvRow(const Snapshot &sample, bool named = false);

/// The status command's JSON object of a sample: {"host", "error"} for a
/// supply that could not be asked. Every object of a named supply has its "name".
QJsonObject statusJson(const Snapshot &sample);

/// The object watch --json writes for one sample: the periodic readings only.
QJsonObject sampleJson(const Snapshot &sample);

/// The status command's aligned "name  value" lines of a sample.
QStringList statusLines(const Snapshot &sample);

/// The live table: a header line and one aligned line per supply, the name first when
/// any supply has one.
QStringList tableLines(const QList<Snapshot> &samples);

/// A reading as written out: the current and the voltage with three decimals,
/// the rounded readings with one; empty when missed.
QString currentField(std::optional<double> value);
QString tenthsField(std::optional<double> value);
QString voltageField(std::optional<double> value);

/// The panel's longer message for the fault shown, empty when there is none.
QString faultMessage(std::optional<int> word);

} // namespace cli

#endif
