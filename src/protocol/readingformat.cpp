#include "protocol/readingformat.h"

#include "protocol/readingvalues.h"
#include "protocol/replyfields.h"

#include <cmath>

namespace supply {

QString currentText(const QString &reply)
{
    QString text = devlink::field(reply.trimmed(), 1);
    text = text.left(text.indexOf(QLatin1Char('\r')));
    text = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
    const std::optional<double> value = devlink::number(text);
    return value ? QString::number(*value, 'f', 3) : text;
}

double roundedToTenths(double value)
{
    // Beyond 2^52 a double holds no tenths, and times ten it could overflow.
    if (std::fabs(value) >= 4503599627370496.0)
        return value;
    return std::round(value * 10.0) / 10.0;
}

QString tenthsText(const QString &reply)
{
    const double value = devlink::number(devlink::field(reply, 1)).value_or(0.0);
    return QString::number(roundedToTenths(value), 'f', 1);
}

QString voltageText(const QString &reply)
{
    const QString text = devlink::field(reply, 1);
    return text.left(qMax(0, text.size() - 3));
}

int statusWordFromReply(const QString &reply)
{
    return statusWordValue(reply).value_or(0);
}

} // namespace supply
