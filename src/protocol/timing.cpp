// SPDX-License-Identifier: MIT
#include "protocol/timing.h"

#include "protocol/commands.h"
#include "protocol/linkrules.h"

#include <QRegularExpression>

namespace protocol {

TimingValue clampedTiming(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value >= low && value <= high)
        return {value, false};
    if (ok)
        return {value < low ? low : high, true};
    // A whole number too long for an int is still above or below the range.
    static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?)\\d+\\s*$"));
    const QRegularExpressionMatch match = whole.match(text);
    if (match.hasMatch())
        return {match.captured(1) == QLatin1String("-") ? low : high, true};
    return {low, true};
}

int unkeyedAttempts(const QByteArray &command)
{
    return keywordOf(command) == keywordOf(QByteArray(read_mem_n)) ? cellReadAttempts
                                                                   : otherUnkeyedAttempts;
}

} // namespace protocol
