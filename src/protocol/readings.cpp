// SPDX-License-Identifier: MIT
#include "protocol/readings.h"

#include "protocol/commands.h"
#include "protocol/readingformat.h"
#include "protocol/replyfields.h"

namespace supply {

namespace {

// Field 1 of the current reply, as the label reads it.
QString currentField(const QString &reply)
{
    QString text = devlink::field(reply.trimmed(), 1);
    text = text.left(text.indexOf(QLatin1Char('\r')));
    return text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
}

std::optional<double> currentFull(const QString &reply)
{
    return devlink::number(currentField(reply));
}

std::optional<QString> currentLabel(const QString &reply)
{
    return currentText(reply);
}

std::optional<double> voltageFull(const QString &reply)
{
    const std::optional<QString> text = voltageText(reply);
    return text ? devlink::number(*text) : std::nullopt;
}

std::optional<double> fieldNumber(const QString &reply)
{
    return devlink::number(devlink::field(reply, 1));
}

std::optional<double> statusFull(const QString &reply)
{
    const std::optional<int> word = statusWordFromReply(reply);
    return word ? std::optional<double>(*word) : std::nullopt;
}

// In the order of Reading, which is the poll order.
const ReadingRow rows[readingCount] = {
    {Reading::Current, devlink::read_c, "current", "A", -1, currentFull, currentLabel},
    {Reading::Voltage, devlink::read_volt, "voltage", "V", -1, voltageFull, voltageText},
    {Reading::Status, devlink::read_status, "status_word", "", devlink::CodeStatus, statusFull,
     nullptr},
    {Reading::DcLink, devlink::read_dc_link, "dc_link", "V", devlink::CodeDcLink, fieldNumber,
     tenthsText},
    {Reading::MosfetTemp, devlink::read_Mos_temp, "temp_mosfet", "degC", devlink::CodeMosfetTemp,
     fieldNumber, tenthsText},
    {Reading::ShuntTemp, devlink::read_Shunt_temp, "temp_shunt", "degC", devlink::CodeShuntTemp,
     fieldNumber, tenthsText},
};

} // namespace

const ReadingRow *readingRows()
{
    return rows;
}

const ReadingRow &readingRow(Reading reading)
{
    return rows[int(reading)];
}

QString completeReplyText(const QByteArray &bytes)
{
    const QString text = devlink::latin1UpToNul(bytes);
    return text.contains(QLatin1Char('\r')) ? text : QString();
}

} // namespace supply
