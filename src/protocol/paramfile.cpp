#include "protocol/paramfile.h"

#include "protocol/replyfields.h"

namespace memory {

QString paramFileLine(int row, const QString &value)
{
    return QString::number(row) + QLatin1Char(':') + value;
}

ParamLine parseParamFileLine(const QString &line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    ParamLine result;
    result.row = devlink::decimalOrZero(colon < 0 ? line : line.left(colon));
    // Everything after the first ":" is the value, so a value holding ":"
    // comes back as it was saved.
    if (colon >= 0)
        result.value = line.mid(colon + 1);
    return result;
}

} // namespace memory
