// SPDX-License-Identifier: MIT
#include "protocol/readings.h"

#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/readingformat.h"
#include "protocol/replyfields.h"

namespace protocol {

namespace {

// Field 1 of the current reply, as the label reads it.
QString currentField(const QString &reply)
{
    QString text = protocol::field(reply.trimmed(), 1);
    // When there is no CR, indexOf gives -1 and left(-1) keeps the whole text.
    text = text.left(text.indexOf(QLatin1Char('\r')));
    return text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
}

std::optional<double> currentFull(const QString &reply)
{
    // Keeps the digits that currentText rounds to three decimals, and is empty where the label
    // would show raw text.
    return protocol::number(currentField(reply));
}

// An empty field holds no value: the label keeps its last reading, as the others do.
std::optional<QString> currentLabel(const QString &reply)
{
    const QString text = currentText(reply);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<double> voltageFull(const QString &reply)
{
    const std::optional<QString> text = voltageText(reply);
    // Parses the shortened text the label shows, so value and label agree.
    return text ? protocol::number(*text) : std::nullopt;
}

std::optional<double> fieldNumber(const QString &reply)
{
    return protocol::number(protocol::field(reply, 1));
}

std::optional<double> statusFull(const QString &reply)
{
    const std::optional<int> word = statusWordFromReply(reply);
    // Each int fits a double exactly, so no status bit is lost.
    return word ? std::optional<double>(*word) : std::nullopt;
}

// In the order of Reading, which is the poll order.
const ReadingRow rows[readingCount] = {
    {Reading::Current, protocol::read_c, "current", "A", -1, currentFull, currentLabel},
    {Reading::Voltage, protocol::read_volt, "voltage", "V", -1, voltageFull, voltageText},
    {Reading::Status, protocol::read_status, "status_word", "", protocol::CodeStatus, statusFull,
     nullptr},
    {Reading::DcLink, protocol::read_dc_link, "dc_link", "V", protocol::CodeDcLink, fieldNumber,
     tenthsText},
    {Reading::MosfetTemp, protocol::read_Mos_temp, "temp_mosfet", "degC", protocol::CodeMosfetTemp,
     fieldNumber, tenthsText},
    {Reading::ShuntTemp, protocol::read_Shunt_temp, "temp_shunt", "degC", protocol::CodeShuntTemp,
     fieldNumber, tenthsText},
};

} // namespace

const ReadingRow *readingRows()
{
    // Points at the first of readingCount rows, which live as long as the program.
    return rows;
}

const ReadingRow &readingRow(Reading reading)
{
    return rows[readingIndex(reading)];
}

QString completeReplyText(const QByteArray &bytes)
{
    const QString text = protocol::latin1UpToNul(bytes);
    // A reply without a CR is still incomplete and gives a null string, not its partial text.
    return text.contains(QLatin1Char('\r')) ? text : QString();
}

std::optional<int> keyedStatusWord(const QByteArray &reply)
{
    if (!hasOwnKey(reply, QByteArray(read_status)) || reply.contains('\0'))
        return std::nullopt;
    return statusWordFromReply(completeReplyText(reply));
}

} // namespace protocol
