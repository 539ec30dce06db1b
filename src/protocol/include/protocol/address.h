// SPDX-License-Identifier: MIT
#ifndef ADDRESS_H
#define ADDRESS_H

#include <QString>

#include <optional>

namespace protocol {

/// The IPv4 address that text spells in the one form every face accepts: exactly four decimal
/// parts from 0 to 255, separated by dots, without leading zeros (a lone "0" is a part), with
/// nothing before, between or after them. Any other text gives no address, so a text is never
/// read as some other address (127.0.0.010 as 127.0.0.8, 127.1 as 127.0.0.1).
std::optional<quint32> numericIpv4(const QString &text);

/// The refusal of an address text that numericIpv4 does not accept, naming the text.
QString notNumericIpv4Message(const QString &text);

} // namespace protocol

#endif
