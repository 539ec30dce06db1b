// SPDX-License-Identifier: MIT
#include "protocol/readingformat.h"

#include "protocol/replyfields.h"

#include <cmath>

namespace protocol {

QString currentText(const QString &reply)
{
    QString text = protocol::field(reply.trimmed(), 1);
    text = text.left(text.indexOf(QLatin1Char('\r')));
    text = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
    const std::optional<double> value = protocol::number(text);
    return value ? readingValueText(Reading::Current, *value) : text;
}

double roundedToTenths(double value)
{
    // Beyond 2^52 a double holds no tenths, and times ten it could overflow.
    if (std::fabs(value) >= 4503599627370496.0)
        return value;
    // Halves round away from zero: 2.25 becomes 22.5, then 23, then 2.3.
    return std::round(value * 10.0) / 10.0;
}

std::optional<QString> tenthsText(const QString &reply)
{
    const std::optional<double> value = protocol::number(protocol::field(reply, 1));
    if (!value)
        return std::nullopt;
    return readingValueText(Reading::DcLink, *value);
}

std::optional<QString> voltageText(const QString &reply)
{
    const QString text = protocol::field(reply, 1);
    // Drops the last three characters whatever they are; a shorter field leaves nothing, and so
    // gives nullopt.
    const QString shown = text.left(qMax(0, text.size() - 3));
    for (const QChar c : shown) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return shown;
    }
    return std::nullopt;
}

QString readingValueText(Reading reading, double value)
{
    switch (reading) {
    case Reading::Current:
    case Reading::Voltage:
        return QString::number(value, 'f', 3);
    case Reading::Status:
    case Reading::DcLink:
    case Reading::MosfetTemp:
    case Reading::ShuntTemp:
        break;
    }
    return QString::number(roundedToTenths(value), 'f', 1);
}

std::optional<int> statusWordFromReply(const QString &reply)
{
    bool ok = false;
    // Read as hexadecimal: "0021" gives 33.
    const int word = protocol::field(reply, 1).toInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return word;
}

} // namespace protocol
