// SPDX-License-Identifier: MIT
#ifndef RUNSTEXT_H
#define RUNSTEXT_H

#include "history.h"

#include <QStringList>
#include <QVector>

/// A trend's unbroken runs as "from-to,from-to", for comparing with a table's text.
inline QString runsText(const QVector<monitor::Run> &runs)
{
    QStringList parts;
    for (const monitor::Run &run : runs)
        parts << QStringLiteral("%1-%2").arg(run.from).arg(run.to);
    return parts.join(QLatin1Char(','));
}

#endif
