// SPDX-License-Identifier: MIT
#include "protocol/address.h"

#include <QCoreApplication>
#include <QVector>

namespace protocol {

std::optional<quint32> numericIpv4(const QString &text)
{
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QStringRef &part : parts) {
        // At most three ASCII digits, and a zero only alone: some readers take a leading zero
        // for octal, and QChar::isDigit would let other scripts' digits through.
        if (part.isEmpty() || part.size() > 3 ||
            (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return std::nullopt;
        quint32 value = 0;
        for (const QChar digit : part) {
            if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + quint32(digit.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    return address;
}

QString notNumericIpv4Message(const QString &text)
{
    return QCoreApplication::translate("protocol", "Not a numeric IPv4 address: ") + text;
}

} // namespace protocol
