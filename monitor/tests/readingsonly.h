// SPDX-License-Identifier: MIT
#ifndef READINGSONLY_H
#define READINGSONLY_H

#include "protocol/commands.h"
#include "protocol/readings.h"
#include "simulatedsupply.h"

#include <QByteArrayList>
#include <QString>

/// Empty when the supply received nothing but the periodic readings and the
/// link's test command on its command port, and nothing at all on its module's
/// ports: a monitor never sends a command that moves a magnet or changes a cell.
inline QString askedMoreThanReadings(const sim::SimulatedSupply &supply)
{
    QByteArrayList allowed{QByteArray(protocol::test)};
    for (int i = 0; i < protocol::readingCount; ++i)
        allowed << QByteArray(protocol::readingRows()[i].command);
    for (const QByteArray &item : supply.received(sim::Port::Command)) {
        // A datagram or a line cut by the supply's own fault is still one of these.
        if (!allowed.contains(item))
            return QStringLiteral("the supply was sent \"%1\"")
                .arg(QString::fromLatin1(item.toPercentEncoding()));
    }
    if (!supply.received(sim::Port::Control).isEmpty() ||
        !supply.received(sim::Port::Setup).isEmpty())
        return QStringLiteral("the supply's module was sent something");
    return QString();
}

#endif
