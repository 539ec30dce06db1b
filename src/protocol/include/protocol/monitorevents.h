// SPDX-License-Identifier: MIT
#ifndef MONITOREVENTS_H
#define MONITOREVENTS_H

#include "protocol/readings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// What a monitor of many supplies logs: the events one sample gives after the
// ones before it, and the event log's lines as CSV.
namespace protocol {

/// What one sample of a supply held, as far as its events go: each reading's
/// value in the order of readingRows(), nothing for one missed.
struct MonitorSample {
    bool answered = false;
    std::array<std::optional<double>, readingCount> values;
    std::optional<int> statusWord;
};

/// A band a reading is watched against; a bound not set is not watched.
struct ReadingLimit {
    Reading reading = Reading::Current;
    std::optional<double> low;
    std::optional<double> high;

    bool operator==(const ReadingLimit &other) const
    {
        return reading == other.reading && low == other.low && high == other.high;
    }
};

/// Where a value lies against its limit.
enum class LimitSide { Within, Below, Above };

/// What the samples so far told of a supply: only what a sample said, so that
/// a reading missed in between neither raises nor clears anything.
struct MonitorMemory {
    std::optional<bool> answered;
    std::optional<int> statusWord;
    std::array<std::optional<LimitSide>, readingCount> sides;
};

enum class MonitorEventKind {
    LinkLost,
    LinkBack,
    OutputOn,
    OutputOff,
    FaultRaised,
    FaultCleared,
    LimitCrossed,
    LimitBack
};

/// One event of a supply.
struct MonitorEvent {
    MonitorEventKind kind = MonitorEventKind::LinkLost;
    /// The fault or warning in the panel's words, for FaultRaised and FaultCleared.
    QString fault;
    /// The reading, its value, the side it lies on and the bound passed, for
    /// LimitCrossed and LimitBack.
    Reading reading = Reading::Current;
    double value = 0;
    LimitSide side = LimitSide::Within;
    double bound = 0;

    bool operator==(const MonitorEvent &other) const
    {
        return kind == other.kind && fault == other.fault && reading == other.reading &&
               value == other.value && side == other.side && bound == other.bound;
    }
};

/// The events this sample gives after what memory holds, which it then holds
/// too. A supply's first sample tells only of a link that does not answer, an
/// output that is on, the faults set and the readings outside their limits.
QList<MonitorEvent> monitorEvents(MonitorMemory *memory, const MonitorSample &sample,
                                  const QList<ReadingLimit> &limits);

/// An event in words, without the supply's name.
QString monitorEventText(const MonitorEvent &event);

/// One line of the event log.
struct EventLogEntry {
    QDateTime time;
    QString supply;
    QString text;

    bool operator==(const EventLogEntry &other) const
    {
        return time == other.time && supply == other.supply && text == other.text;
    }
};

/// The event log's CSV header line, with its line end.
QString eventLogCsvHeader();
/// An entry as one CSV line, with its line end: the UTC time to the millisecond, the
/// supply and the text, quoted where they hold a comma, a quote or a line end.
QString eventLogCsvLine(const EventLogEntry &entry);
/// The entries of an event log's CSV text, header first; nothing when it is not one.
std::optional<QList<EventLogEntry>> parseEventLogCsv(const QString &text);

} // namespace protocol

#endif
