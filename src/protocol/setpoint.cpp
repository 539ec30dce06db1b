// SPDX-License-Identifier: MIT
#include "protocol/setpoint.h"

#include "protocol/replyfields.h"

namespace protocol {

// Fixed notation with ten decimals, so 1.5 becomes "1.5000000000" and a tiny value never turns
// into an exponent.
QString setpointText(double current)
{
    return QString::number(current, 'f', 10);
}

QString slewRateText(double rate)
{
    return QString::number(rate, 'f', 1);
}

std::optional<double> slewRateFromReply(const QString &reply)
{
    // The trim lets "#MRSR:2.5\r\n" pass the prefix test and leaves "2.5" as field 1.
    const QString text = reply.trimmed();
    if (!text.startsWith(QLatin1String("#MRSR:"), Qt::CaseSensitive))
        return std::nullopt;
    return protocol::number(protocol::field(text, 1));
}

// Whole numbers only: "12.5" is no int and gives a limit of 0.
int currentLimit(const QString &text)
{
    return protocol::decimalOrZero(text);
}

} // namespace protocol
