// SPDX-License-Identifier: MIT
#ifndef REPLYFIELDS_H
#define REPLYFIELDS_H

#include <QByteArray>
#include <QString>

#include <optional>

namespace protocol {

/// The supply's word for a refusal.
inline constexpr char refusalText[] = "NAK";

/// True when a reply refuses its command (an acknowledged command, a cell
/// write, the password): refusalText anywhere in it, in that case.
bool isRefusal(const QByteArray &reply);
bool isRefusal(const QString &reply);

/// Field n of a reply split at every ":", counted from 0; a missing field is empty.
QString field(const QString &reply, int n);

/// The bytes as Latin-1 text, up to the first NUL byte.
QString latin1UpToNul(const QByteArray &bytes);

/// The bytes as UTF-8 text, up to the first NUL byte.
QString utf8UpToNul(const QByteArray &bytes);

/// A number written with "." as the decimal point, an optional sign and
/// exponent, blanks around allowed; nothing for any other text, "inf" and
/// "nan" included, which no supply sends as a reading.
std::optional<double> number(const QString &text);

/// A decimal integer in the C locale; text that is not one gives 0.
int decimalOrZero(const QString &text);

/// The port text as a port number: true only for a whole number from 1 to 65535.
bool parsePort(const QString &text, quint16 *port);

} // namespace protocol

#endif
