// SPDX-License-Identifier: MIT
#include "protocol/monitorevents.h"

#include "protocol/readingformat.h"
#include "protocol/samplecsv.h"
#include "protocol/statusword.h"

#include <QCoreApplication>

namespace protocol {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("protocol", text);
}

MonitorEvent eventOf(MonitorEventKind kind, const QString &fault = QString())
{
    MonitorEvent event;
    event.kind = kind;
    event.fault = fault;
    return event;
}

LimitSide sideOf(double value, const ReadingLimit &limit)
{
    if (limit.low && value < *limit.low)
        return LimitSide::Below;
    if (limit.high && value > *limit.high)
        return LimitSide::Above;
    return LimitSide::Within;
}

// The records of a CSV text, each a list of its fields; nothing when a quote is left open.
std::optional<QList<QStringList>> csvRecords(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\n')) {
            record << field;
            records << record;
            record.clear();
            field.clear();
            any = false;
        } else if (c != QLatin1Char('\r')) {
            field += c;
            any = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (any) {
        record << field;
        records << record;
    }
    return records;
}

} // namespace

QList<MonitorEvent> monitorEvents(MonitorMemory *memory, const MonitorSample &sample,
                                  const QList<ReadingLimit> &limits)
{
    QList<MonitorEvent> events;
    if (!sample.answered && memory->answered != false)
        events.append(eventOf(MonitorEventKind::LinkLost));
    else if (sample.answered && memory->answered == false)
        events.append(eventOf(MonitorEventKind::LinkBack));
    memory->answered = sample.answered;

    if (sample.statusWord) {
        const StatusVerdict now = statusVerdict(*sample.statusWord);
        const std::optional<StatusVerdict> before =
            memory->statusWord ? std::optional<StatusVerdict>(statusVerdict(*memory->statusWord))
                               : std::nullopt;
        if (now.outputOn && (!before || !before->outputOn))
            events.append(eventOf(MonitorEventKind::OutputOn));
        else if (!now.outputOn && before && before->outputOn)
            events.append(eventOf(MonitorEventKind::OutputOff));
        for (const QString &problem : now.problems) {
            if (!before || !before->problems.contains(problem))
                events.append(eventOf(MonitorEventKind::FaultRaised, problem));
        }
        for (int i = 0; before && i < before->problems.size(); ++i) {
            if (!now.problems.contains(before->problems.at(i)))
                events.append(eventOf(MonitorEventKind::FaultCleared, before->problems.at(i)));
        }
        memory->statusWord = sample.statusWord;
    }

    for (const ReadingLimit &limit : limits) {
        if (limit.reading == Reading::Status)
            continue;
        const int index = readingIndex(limit.reading);
        const std::optional<double> value = sample.values[size_t(index)];
        if (!value)
            continue;
        std::optional<LimitSide> &was = memory->sides[size_t(index)];
        const LimitSide side = sideOf(*value, limit);
        if (side != was.value_or(LimitSide::Within)) {
            MonitorEvent event;
            event.kind = side == LimitSide::Within ? MonitorEventKind::LimitBack
                                                   : MonitorEventKind::LimitCrossed;
            event.reading = limit.reading;
            event.value = *value;
            event.side = side;
            const LimitSide passed = side == LimitSide::Within ? *was : side;
            event.bound =
                passed == LimitSide::Below ? limit.low.value_or(0) : limit.high.value_or(0);
            events.append(event);
        }
        was = side;
    }
    return events;
}

QString monitorEventText(const MonitorEvent &event)
{
    switch (event.kind) {
    case MonitorEventKind::LinkLost:
        return tr("link lost");
    case MonitorEventKind::LinkBack:
        return tr("link back");
    case MonitorEventKind::OutputOn:
        return tr("output on");
    case MonitorEventKind::OutputOff:
        return tr("output off");
    case MonitorEventKind::FaultRaised:
        return tr("fault raised: %1").arg(event.fault);
    case MonitorEventKind::FaultCleared:
        return tr("fault cleared: %1").arg(event.fault);
    case MonitorEventKind::LimitCrossed:
    case MonitorEventKind::LimitBack:
        break;
    }
    const QString name = QLatin1String(readingRow(event.reading).key);
    const QString value = readingValueText(event.reading, event.value);
    const QString bound = readingValueText(event.reading, event.bound);
    if (event.kind == MonitorEventKind::LimitBack)
        return tr("%1 %2 back within its limit %3").arg(name, value, bound);
    if (event.side == LimitSide::Below)
        return tr("%1 %2 below its limit %3").arg(name, value, bound);
    return tr("%1 %2 above its limit %3").arg(name, value, bound);
}

QString eventLogCsvHeader()
{
    return QStringLiteral("time,supply,event\n");
}

QString eventLogCsvLine(const EventLogEntry &entry)
{
    return entry.time.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(',') +
           csvField(entry.supply) + QLatin1Char(',') + csvField(entry.text) + QLatin1Char('\n');
}

std::optional<QList<EventLogEntry>> parseEventLogCsv(const QString &text)
{
    const std::optional<QList<QStringList>> records = csvRecords(text);
    if (!records || records->isEmpty() ||
        records->first().join(QLatin1Char(',')) + QLatin1Char('\n') != eventLogCsvHeader())
        return std::nullopt;
    QList<EventLogEntry> entries;
    for (int i = 1; i < records->size(); ++i) {
        const QStringList &record = records->at(i);
        if (record.size() != 3)
            return std::nullopt;
        const QDateTime time = QDateTime::fromString(record.at(0), Qt::ISODateWithMs);
        if (!time.isValid())
            return std::nullopt;
        entries.append({time, record.at(1), record.at(2)});
    }
    return entries;
}

} // namespace protocol
