// SPDX-License-Identifier: MIT
#ifndef ENGINEHELPERS_H
#define ENGINEHELPERS_H

#include "engine/types.h"
#include "simulatedsupply.h"

#include <QString>

#include <memory>
#include <unistd.h>

namespace enginetest {

/// A loopback address not handed out before in this process: the process id
/// spreads concurrently running suites over distinct 127.a.b.0/24 blocks.
inline QString uniqueAddress()
{
    static int next = 0;
    const int pid = int(::getpid()) & 0xffff;
    next = next % 254 + 1;
    return QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(next);
}

/// A simulated supply started at a fresh loopback address.
inline std::unique_ptr<sim::SimulatedSupply> startSupply(sim::SupplyOptions options = {})
{
    options.address = uniqueAddress();
    auto supply = std::make_unique<sim::SimulatedSupply>(options);
    if (!supply->start())
        qFatal("simulated supply did not start: %s", qPrintable(supply->errorString()));
    return supply;
}

/// Link options for that supply.
inline engine::LinkOptions optionsFor(const sim::SimulatedSupply &supply, int answerWaitMs = 50,
                                      engine::Transport transport = engine::Transport::Auto)
{
    engine::LinkOptions options;
    options.host = supply.address();
    options.port = supply.commandPort();
    options.transport = transport;
    options.answerWaitMs = answerWaitMs;
    return options;
}

} // namespace enginetest

#endif
