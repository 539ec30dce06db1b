// SPDX-License-Identifier: MIT
#include "protocol/samplecsv.h"

#include "protocol/statusword.h"

#include <QLocale>
#include <QStringList>

namespace protocol {

std::optional<int> statusWordOf(const ReadingValues &values)
{
    const std::optional<double> word = values[size_t(Reading::Status)];
    return word ? std::optional<int>(int(*word)) : std::nullopt;
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvHeader(bool named)
{
    return QStringLiteral("time,host,current,voltage,dc_link,temp_shunt,temp_mosfet,output,fault,"
                          "status_word") +
           (named ? QStringLiteral(",name") : QString());
}

QString csvRow(const QDateTime &time, const QString &host, const ReadingValues &values,
               const QString &name, bool named)
{
    const auto value = [&values](Reading reading) { return values[size_t(reading)]; };
    const std::optional<int> word = statusWordOf(values);
    QStringList fields = {isoTime(time),
                          host,
                          fullField(value(Reading::Current)),
                          fullField(value(Reading::Voltage)),
                          fullField(value(Reading::DcLink)),
                          fullField(value(Reading::ShuntTemp)),
                          fullField(value(Reading::MosfetTemp)),
                          outputField(word),
                          faultField(word),
                          statusWordField(word)};
    if (named)
        fields << name;
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(QLatin1Char(','));
}

QString fullField(std::optional<double> value)
{
    return value ? QString::number(*value, 'g', QLocale::FloatingPointShortest) : QString();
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
    return word ? statusDisplay(*word).outputText : QString();
}

QString faultField(std::optional<int> word)
{
    return word ? statusDisplay(*word).faultText : QString();
}

} // namespace protocol
