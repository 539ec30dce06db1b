// SPDX-License-Identifier: MIT
#include "report.h"

#include "protocol/statusword.h"

#include <QJsonValue>

#include <algorithm>

namespace cli {

namespace {

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QJsonValue jsonNumber(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue jsonText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue jsonText(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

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
            if (i >= widths.size())
                widths.append(0);
            widths[i] = std::max(widths.at(i), int(row.at(i).size()));
        }
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        lines << line;
    }
    return lines;
}

} // namespace

QString visibleText(const QString &text)
{
    QString visible;
    for (const QChar c : text) {
        const ushort code = c.unicode();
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
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString csvHeader()
{
    return QStringLiteral(
        "time,host,current,voltage,dc_link,temp_shunt,temp_mosfet,output,fault,status_word");
}

QString csvRow(const Snapshot &sample)
{
    const QStringList fields = {isoTime(sample.time),           sample.host,
                                currentField(sample.current),   voltageField(sample.voltage),
                                tenthsField(sample.dcLink),     tenthsField(sample.tempShunt),
                                tenthsField(sample.tempMosfet), outputField(sample.statusWord),
                                faultField(sample.statusWord),  statusWordField(sample.statusWord)};
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(QLatin1Char(','));
}

QJsonObject statusJson(const Snapshot &sample)
{
    return {
        {QStringLiteral("host"), sample.host},
        {QStringLiteral("time"), isoTime(sample.time)},
        {QStringLiteral("identification"), jsonText(sample.identification)},
        {QStringLiteral("model"), jsonText(sample.model)},
        {QStringLiteral("firmware"), jsonText(sample.firmware)},
        {QStringLiteral("output"), jsonText(outputField(sample.statusWord))},
        {QStringLiteral("current"), jsonNumber(sample.current)},
        {QStringLiteral("voltage"), jsonNumber(sample.voltage)},
        {QStringLiteral("dc_link"), jsonNumber(sample.dcLink)},
        {QStringLiteral("temp_shunt"), jsonNumber(sample.tempShunt)},
        {QStringLiteral("temp_mosfet"), jsonNumber(sample.tempMosfet)},
        {QStringLiteral("fault"), jsonText(faultField(sample.statusWord))},
        {QStringLiteral("fault_message"), jsonText(faultMessage(sample.statusWord))},
        {QStringLiteral("status_word"),
         sample.statusWord ? QJsonValue(*sample.statusWord) : QJsonValue(QJsonValue::Null)},
    };
}

QStringList statusLines(const Snapshot &sample)
{
    QString fault = faultField(sample.statusWord);
    const QString message = faultMessage(sample.statusWord);
    if (!message.isEmpty())
        fault += QStringLiteral(" (") + message + QLatin1Char(')');
    return aligned({
        {QStringLiteral("host"), sample.host},
        {QStringLiteral("identification"), visibleText(sample.identification.value_or(QString()))},
        {QStringLiteral("model"), visibleText(sample.model.value_or(QString()))},
        {QStringLiteral("firmware"), visibleText(sample.firmware.value_or(QString()))},
        {QStringLiteral("output"), outputField(sample.statusWord)},
        {QStringLiteral("current"), withUnit(currentField(sample.current), "A")},
        {QStringLiteral("voltage"), withUnit(voltageField(sample.voltage), "V")},
        {QStringLiteral("dc_link"), withUnit(tenthsField(sample.dcLink), "V")},
        {QStringLiteral("temp_shunt"), withUnit(tenthsField(sample.tempShunt), "C")},
        {QStringLiteral("temp_mosfet"), withUnit(tenthsField(sample.tempMosfet), "C")},
        {QStringLiteral("fault"), fault},
        {QStringLiteral("status_word"), statusWordField(sample.statusWord)},
    });
}

QStringList tableLines(const QList<Snapshot> &samples)
{
    QList<QStringList> rows = {{QStringLiteral("host"), QStringLiteral("current/A"),
                                QStringLiteral("voltage/V"), QStringLiteral("dc_link/V"),
                                QStringLiteral("shunt/C"), QStringLiteral("mosfet/C"),
                                QStringLiteral("output"), QStringLiteral("fault")}};
    for (const Snapshot &sample : samples) {
        rows.append({sample.host, currentField(sample.current), voltageField(sample.voltage),
                     tenthsField(sample.dcLink), tenthsField(sample.tempShunt),
                     tenthsField(sample.tempMosfet), outputField(sample.statusWord),
                     faultField(sample.statusWord)});
    }
    return aligned(rows);
}

QString currentField(std::optional<double> value)
{
    return value ? QString::number(*value, 'f', 3) : QString();
}

QString tenthsField(std::optional<double> value)
{
    return value ? QString::number(*value, 'f', 1) : QString();
}

QString voltageField(std::optional<double> value)
{
    return value ? QString::number(*value, 'f', 3) : QString();
}

QString statusWordField(std::optional<int> word)
{
    if (!word)
        return QString();
    return QStringLiteral("0x") +
           QString::number(uint(*word), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QString outputField(std::optional<int> word)
{
    return word ? supply::statusDisplay(*word).outputText : QString();
}

QString faultField(std::optional<int> word)
{
    return word ? supply::statusDisplay(*word).faultText : QString();
}

QString faultMessage(std::optional<int> word)
{
    if (!word)
        return QString();
    const char *message = supply::statusDisplay(*word).message;
    return message ? QString::fromLatin1(message) : QString();
}

} // namespace cli
