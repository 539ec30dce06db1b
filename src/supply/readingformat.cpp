/*
 * Turns raw reply strings into label texts and numbers, taking the value from field 1 of the
 * colon-separated reply. The text functions pass text through or fall back to a zero, so a caller
 * gets no sign of an unreadable reply.
 */
#include "supply/readingformat.h"

#include "link/replyfields.h"

#include <cmath>

namespace supply {

QString currentText(const QString &reply)
{
    QString text = devlink::field(reply.trimmed(), 1);
    // Without a break indexOf() gives -1, and left(-1) keeps the whole text.
    text = text.left(text.indexOf(QLatin1Char('\r')));
    text = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? QString::number(value, 'f', 3) : text;
}

double roundedToTenths(double value)
{
    // Halves round away from zero: 2.25 gives 22.5, then 23, then 2.3.
    return std::round(value * 10.0) / 10.0;
}

QString tenthsText(const QString &reply)
{
    bool ok = false;
    const double value = devlink::field(reply, 1).toDouble(&ok);
    return QString::number(roundedToTenths(ok ? value : 0.0), 'f', 1);
}

QString voltageText(const QString &reply)
{
    const QString text = devlink::field(reply, 1);
    // Drops the last three characters. Without qMax() a shorter text would give a negative count,
    // which left() takes as the whole string.
    return text.left(qMax(0, text.size() - 3));
}

int statusWordFromReply(const QString &reply)
{
    bool ok = false;
    // The field is hexadecimal: "1F" is 31.
    const int word = devlink::field(reply, 1).toInt(&ok, 16);
    return ok ? word : 0;
}

} // namespace supply
