// SPDX-License-Identifier: MIT
#include "report.h"

#include "protocol/readingformat.h"
#include "protocol/statusword.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>

namespace cli {

namespace {

// Quotes a field only when a comma, a quote or a line break requires it, and doubles the quotes
// inside: a,"b" becomes "a,""b""". Other text passes unchanged.
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A measured 0 stays the number 0; only a missing value becomes null.
QJsonValue jsonNumber(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// This overload goes by presence, so a text that was read but is empty stays an empty string. The
// one below goes by content and turns an empty text into null.
QJsonValue jsonText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue jsonText(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A missed reading stays empty instead of showing a unit with no number.
QString withUnit(const QString &value, const char *unit)
{
    return value.isEmpty() ? QString() : value + QLatin1Char(' ') + QLatin1String(unit);
}

// Pads every column to its widest entry, so the lines line up in a terminal.
QStringList aligned(const QList<QStringList> &rows)
{
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // Rows may differ in length, so a column is added when the first row that reaches it
            // comes by.
            if (i >= widths.size())
                widths.append(0);
            widths[i] = std::max(widths.at(i), int(row.at(i).size()));
        }
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        // Columns are set two spaces apart: with a widest entry of 6, "host" is filled up to 8.
        // The last column is not padded, so no line gets trailing blanks from it.
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        lines << line;
    }
    return lines;
}

using protocol::Reading;

QString severityName(protocol::Severity severity)
{
    // There is no default case, so a compiler can warn when the enum gains a value that is not
    // named here.
    switch (severity) {
    case protocol::Severity::Ok:
        return QStringLiteral("ok");
    case protocol::Severity::Warning:
        return QStringLiteral("warning");
    case protocol::Severity::Fault:
        return QStringLiteral("fault");
    }
    return QString();
}

// The key is left out when there is no name, where the readings below are written as null instead.
void insertName(QJsonObject *object, const Snapshot &sample)
{
    if (!sample.name.isEmpty())
        object->insert(QStringLiteral("name"), sample.name);
}

// The readings every JSON object carries, at full precision, null when missed.
void insertReadings(QJsonObject *object, const Snapshot &sample)
{
    const protocol::ReadingRow *rows = protocol::readingRows();
    for (int i = 0; i < protocol::readingCount; ++i) {
        // The status word is not written under its row's key like a measurement; it is spread over
        // the fields after the loop.
        if (rows[i].reading == Reading::Status)
            continue;
        // The row at i must describe the reading stored at i, so the table has to keep the order
        // of protocol::Reading.
        object->insert(QLatin1String(rows[i].key), jsonNumber(sample.readings[size_t(i)]));
    }
    const std::optional<int> word = sample.statusWord();
    object->insert(QStringLiteral("output"), jsonText(outputField(word)));
    // Null both when the word was missed and when it was read but carries no message. The severity
    // below tells the two apart, as it is null only for a missed word.
    const QString fault = word && faultMessage(word).isEmpty() ? QString() : faultField(word);
    object->insert(QStringLiteral("fault"), jsonText(fault));
    object->insert(QStringLiteral("fault_message"), jsonText(faultMessage(word)));
    if (word) {
        const protocol::StatusVerdict verdict = protocol::statusVerdict(*word);
        object->insert(QStringLiteral("severity"), severityName(verdict.severity));
        // An empty array says that the word was read and names no problems; null says that there
        // was no word.
        object->insert(QStringLiteral("problems"), QJsonArray::fromStringList(verdict.problems));
    } else {
        object->insert(QStringLiteral("severity"), QJsonValue(QJsonValue::Null));
        object->insert(QStringLiteral("problems"), QJsonValue(QJsonValue::Null));
    }
    object->insert(QStringLiteral("status_word"),
                   word ? QJsonValue(*word) : QJsonValue(QJsonValue::Null));
}

} // namespace

// The word is stored as a double like the other readings and turned back into an integer here.
// Everything that shows the output or the fault starts from this value.
std::optional<int> Snapshot::statusWord() const
{
    const std::optional<double> word = value(Reading::Status);
    return word ? std::optional<int>(int(*word)) : std::nullopt;
}

bool Snapshot::anyReading() const
{
    // Presence counts, not the value, so a reading of 0 is enough, and so is the status word
    // alone.
    for (const std::optional<double> &reading : readings) {
        if (reading)
            return true;
    }
    return false;
}

QString visibleText(const QString &text)
{
    QString visible;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // Covers the control characters below 0x20 and those from 0x7F to 0x9F, all of which fit
        // in two digits: an escape character becomes \x1b. The backslash is written as \x5c, so a
        // reply that spells out \x1b itself cannot be mistaken for an escaped one.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || c == QLatin1Char('\\'))
            visible += QStringLiteral("\\x") +
                       QString::number(code, 16).rightJustified(2, QLatin1Char('0'));
        else
            visible += c;
    }
    return visible;
}

QString isoTime(const QDateTime &time)
{
    // Converted to UTC first, so samples from different time zones compare directly: 12:00:00.250
    // at two hours ahead of UTC is written as 10:00:00.250Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The columns must stay in the order in which csvRow() lists its fields. The name comes last, so
// asking for it does not move the others.
QString csvHeader(bool named)
{
    return QStringLiteral("time,host,current,voltage,dc_link,temp_shunt,temp_mosfet,output,fault,"
                          "status_word") +
           (named ? QStringLiteral(",name") : QString());
}

// The named flag must match the one given to csvHeader(), or the row and the header differ in
// length.
QString csvRow(const Snapshot &sample, bool named)
{
    const std::optional<int> word = sample.statusWord();
    QStringList fields = {isoTime(sample.time),
                          sample.host,
                          fullField(sample.value(Reading::Current)),
                          fullField(sample.value(Reading::Voltage)),
                          fullField(sample.value(Reading::DcLink)),
                          fullField(sample.value(Reading::ShuntTemp)),
                          fullField(sample.value(Reading::MosfetTemp)),
                          outputField(word),
                          faultField(word),
                          statusWordField(word)};
    // Added even when the supply has no name, so that all rows of a file have the same number of
    // fields.
    if (named)
        fields << sample.name;
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(QLatin1Char(','));
}

QJsonObject statusJson(const Snapshot &sample)
{
    // A supply that could not be asked gives only its host, the error and its name if it has one.
    // There is no time and there are no null readings, so the error key is what tells the two
    // shapes apart.
    if (!sample.error.isEmpty()) {
        QJsonObject failed = {{QStringLiteral("host"), sample.host},
                              {QStringLiteral("error"), sample.error}};
        insertName(&failed, sample);
        return failed;
    }
    QJsonObject object = {
        {QStringLiteral("host"), sample.host},
        {QStringLiteral("time"), isoTime(sample.time)},
        {QStringLiteral("identification"), jsonText(sample.identification)},
        {QStringLiteral("model"), jsonText(sample.model)},
        {QStringLiteral("firmware"), jsonText(sample.firmware)},
    };
    insertName(&object, sample);
    insertReadings(&object, sample);
    return object;
}

QJsonObject sampleJson(const Snapshot &sample)
{
    // The error is not looked at here: a sample without any readings still gives the full object,
    // with its readings as null.
    QJsonObject object = {{QStringLiteral("time"), isoTime(sample.time)},
                          {QStringLiteral("host"), sample.host}};
    insertName(&object, sample);
    insertReadings(&object, sample);
    return object;
}

QStringList statusLines(const Snapshot &sample)
{
    const std::optional<int> word = sample.statusWord();
    QString fault = faultField(word);
    const QString message = faultMessage(word);
    // The short text comes first and the longer message follows in brackets; without a message the
    // short text stands alone.
    if (!message.isEmpty())
        fault += QStringLiteral(" (") + message + QLatin1Char(')');
    // The three texts that come from the supply go through visibleText() before they are shown.
    // Missed ones become empty, so every label keeps its line and the lines stay in the same
    // order.
    QList<QStringList> rows = {
        {QStringLiteral("host"), sample.host},
        {QStringLiteral("identification"), visibleText(sample.identification.value_or(QString()))},
        {QStringLiteral("model"), visibleText(sample.model.value_or(QString()))},
        {QStringLiteral("firmware"), visibleText(sample.firmware.value_or(QString()))},
        {QStringLiteral("output"), outputField(word)},
        {QStringLiteral("current"), withUnit(currentField(sample.value(Reading::Current)), "A")},
        {QStringLiteral("voltage"), withUnit(voltageField(sample.value(Reading::Voltage)), "V")},
        {QStringLiteral("dc_link"), withUnit(tenthsField(sample.value(Reading::DcLink)), "V")},
        {QStringLiteral("temp_shunt"),
         withUnit(tenthsField(sample.value(Reading::ShuntTemp)), "C")},
        {QStringLiteral("temp_mosfet"),
         withUnit(tenthsField(sample.value(Reading::MosfetTemp)), "C")},
        {QStringLiteral("fault"), fault},
        {QStringLiteral("status_word"), statusWordField(word)},
    };
    if (!sample.name.isEmpty())
        rows.prepend({QStringLiteral("name"), sample.name});
    return aligned(rows);
}

// Builds the header and the samples as rows of the same length and leaves the widths to aligned().
// They are worked out anew for each call, so columns may shift between two tables.
QStringList tableLines(const QList<Snapshot> &samples)
{
    QList<QStringList> rows = {{QStringLiteral("host"), QStringLiteral("current/A"),
                                QStringLiteral("voltage/V"), QStringLiteral("dc_link/V"),
                                QStringLiteral("shunt/C"), QStringLiteral("mosfet/C"),
                                QStringLiteral("output"), QStringLiteral("fault")}};
    for (const Snapshot &sample : samples) {
        const std::optional<int> word = sample.statusWord();
        rows.append({sample.host, currentField(sample.value(Reading::Current)),
                     voltageField(sample.value(Reading::Voltage)),
                     tenthsField(sample.value(Reading::DcLink)),
                     tenthsField(sample.value(Reading::ShuntTemp)),
                     tenthsField(sample.value(Reading::MosfetTemp)), outputField(word),
                     faultField(word)});
    }
    // One named supply is enough to give the whole table a name column; the supplies without a
    // name get an empty cell in it.
    const bool named = std::any_of(samples.cbegin(), samples.cend(),
                                   [](const Snapshot &sample) { return !sample.name.isEmpty(); });
    // Row 0 is the header, so row i belongs to sample i - 1: row 1 takes the name of the first
    // sample.
    for (int i = 0; named && i < rows.size(); ++i)
        rows[i].prepend(i == 0 ? QStringLiteral("name") : samples.at(i - 1).name);
    return aligned(rows);
}

QString currentField(std::optional<double> value)
{
    return value ? protocol::readingValueText(Reading::Current, *value) : QString();
}

QString fullField(std::optional<double> value)
{
    // The shortest text that reads back as the same number, so nothing is rounded away: 0.1 is
    // written as 0.1.
    return value ? QString::number(*value, 'g', QLocale::FloatingPointShortest) : QString();
}

// Used for the temperatures as well as the DC link, all in the DC link's format, so a change to
// that format changes the three of them together.
QString tenthsField(std::optional<double> value)
{
    return value ? protocol::readingValueText(Reading::DcLink, *value) : QString();
}

QString voltageField(std::optional<double> value)
{
    return value ? protocol::readingValueText(Reading::Voltage, *value) : QString();
}

QString statusWordField(std::optional<int> word)
{
    if (!word)
        return QString();
    // At least four digits, in capitals after a small x: 26 becomes 0x001A. The prefix is added
    // last, so toUpper() does not touch it.
    return QStringLiteral("0x") +
           QString::number(uint(*word), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// Empty only tells that the word was missed as far as this function goes; otherwise the text is
// the one the protocol's display gives for the word.
QString outputField(std::optional<int> word)
{
    return word ? protocol::statusDisplay(*word).outputText : QString();
}

QString faultField(std::optional<int> word)
{
    return word ? protocol::statusDisplay(*word).faultText : QString();
}

QString faultMessage(std::optional<int> word)
{
    if (!word)
        return QString();
    // The message is a null pointer when the word has none, which becomes an empty string here.
    // Callers therefore test isEmpty() and get the same answer for a missed word.
    const char *message = protocol::statusDisplay(*word).message;
    return message ? QString::fromLatin1(message) : QString();
}

} // namespace cli
