// SPDX-License-Identifier: MIT
#ifndef SETPOINT_H
#define SETPOINT_H

#include <QString>

#include <optional>

// The texts of the setpoint and slew-rate commands, the slew-rate reply and
// the current limits. Numbers are read and written in the C locale, whatever
// the user's locale.
namespace protocol {

/// The setpoint as the set-current commands carry it: fixed notation, 10 decimals.
QString setpointText(double current);

/// The slew rate as the set-slew-rate command carries it: fixed notation, one decimal.
QString slewRateText(double rate);

/// The slew rate in a reply to the read-slew-rate command: the trimmed text must
/// begin with "#MRSR:" exactly, and its field 1 must be a number; nothing otherwise.
std::optional<double> slewRateFromReply(const QString &reply);

/// A current limit as typed: a decimal integer, 0 for anything else (10.5 included).
int currentLimit(const QString &text);

} // namespace protocol

#endif
