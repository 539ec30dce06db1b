// SPDX-License-Identifier: MIT
#include "protocol/replyfields.h"

#include <cmath>

namespace protocol {

bool isRefusal(const QByteArray &reply)
{
    return reply.contains(refusalText);
}

bool isRefusal(const QString &reply)
{
    return reply.contains(QLatin1String(refusalText));
}

// Counts fields from 0: in "#X:1.5:A" field 1 is "1.5". An n past the last colon gives an empty
// string, not an error.
QString field(const QString &reply, int n)
{
    return reply.section(QLatin1Char(':'), n, n);
}

static QByteArray upToNul(const QByteArray &bytes)
{
    // A NUL at index 0 leaves an empty array; without a NUL all the bytes stay.
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

QString latin1UpToNul(const QByteArray &bytes)
{
    return QString::fromLatin1(upToNul(bytes));
}

QString utf8UpToNul(const QByteArray &bytes)
{
    return QString::fromUtf8(upToNul(bytes));
}

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives 0 for unreadable text, so a caller cannot tell that from a real "0".
int decimalOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Writes *port on success alone; after a false return it holds its earlier value.
bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace protocol
