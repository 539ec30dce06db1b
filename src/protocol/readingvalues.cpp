// SPDX-License-Identifier: MIT
#include "protocol/readingvalues.h"

#include "protocol/readingformat.h"
#include "protocol/replyfields.h"

namespace protocol {

std::optional<double> currentValue(const QString &reply)
{
    // The label text is the number with three decimals when there is one, and
    // raw text that is no number otherwise.
    return protocol::number(currentText(reply));
}

std::optional<double> tenthsValue(const QString &reply)
{
    const std::optional<double> value = protocol::number(protocol::field(reply, 1));
    if (!value)
        return std::nullopt;
    return roundedToTenths(*value);
}

std::optional<double> voltageValue(const QString &reply)
{
    const std::optional<QString> text = voltageText(reply);
    if (!text)
        return std::nullopt;
    return protocol::number(*text);
}

} // namespace protocol
