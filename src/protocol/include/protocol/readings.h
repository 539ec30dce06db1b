// SPDX-License-Identifier: MIT
#ifndef READINGS_H
#define READINGS_H

#include <QByteArray>
#include <QString>

#include <optional>

// The supply's periodic readings, one row each: the command that asks for it,
// how its reply is decoded, its value at the supply's full precision and the
// text the panel's label shows. Every program that polls a supply asks this
// table, so a reading has one path from the wire to every face.
namespace protocol {

/// The periodic readings, in poll order.
enum class Reading { Current, Voltage, Status, DcLink, MosfetTemp, ShuntTemp };

/// One periodic reading.
struct ReadingRow {
    Reading reading;
    /// The request, with its line end.
    const char *command;
    /// The reading's name in logs and machine-readable output.
    const char *key;
    /// Its unit, empty for the status word.
    const char *unit;
    /// The panel's queue code for it; -1 for the readings the panel reads on
    /// ticks of their own (the current, and the voltage on each refill).
    int panelCode;
    /// The value at the supply's full precision; nothing when the reply holds none.
    std::optional<double> (*value)(const QString &reply);
    /// The panel's label text; nothing when the label keeps its last reading.
    /// Null for the status word, whose labels statusDisplay() decides.
    std::optional<QString> (*labelText)(const QString &reply);
};

/// How many periodic readings there are.
inline constexpr int readingCount = 6;

/// The periodic readings in poll order: the current, the voltage, then the
/// panel's queued readings in the order of its refill.
const ReadingRow *readingRows();

/// The row of one reading.
const ReadingRow &readingRow(Reading reading);

/// The place of a reading's row in readingRows(), and of its value wherever values stand in
/// that order: the rows stand in the order of the Reading values.
inline int readingIndex(Reading reading)
{
    return int(reading);
}

/// The reply text a reading is decoded from: the collected bytes as Latin-1
/// text up to the first NUL, and nothing when no carriage return ended them,
/// so a reply cut short is never read as a shorter number.
QString completeReplyText(const QByteArray &bytes);

/// The status word of a reply to the status request that shows the supply at
/// the other end answering in step: a whole line naming its own command
/// (hasOwnKey()), without a NUL, whose field 1 is a status word. Nothing for
/// any other reply, however much of a status word it holds.
std::optional<int> keyedStatusWord(const QByteArray &reply);

} // namespace protocol

#endif
