// SPDX-License-Identifier: MIT
#ifndef ENGINEHELPERS_H
#define ENGINEHELPERS_H

#include "engine/types.h"
#include "misbehaviours.h"
#include "protocol/readings.h"
#include "simulatedsupply.h"

#include <QString>

#include <map>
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

/// A simulated supply that stamps every reading and cell with its exchange.
inline std::unique_ptr<sim::SimulatedSupply> startStampedSupply(sim::SupplyOptions options = {})
{
    options.stamping = true;
    return startSupply(options);
}

/// The keyword of a periodic reading's command, as the supply records it.
inline QByteArray keywordOf(protocol::Reading reading)
{
    return sim::commandKeyword(protocol::readingRow(reading).command);
}

/// The answers a supply sent so far, counted per reading's keyword.
using Counts = std::map<QByteArray, int>;

inline Counts counted(const sim::SimulatedSupply &supply)
{
    Counts counts;
    for (int i = 0; i < protocol::readingCount; ++i) {
        const QByteArray keyword = keywordOf(protocol::readingRows()[i].reading);
        counts[keyword] = int(supply.sent(keyword).size());
    }
    return counts;
}

/// The value of a reading's reply as every face decodes it.
inline std::optional<double> readingValue(protocol::Reading reading, const QByteArray &bytes)
{
    return protocol::readingRow(reading).value(protocol::completeReplyText(bytes));
}

/// Empty when the reply holds the answer the supply sent for the latest command
/// of its keyword, which a blocking exchange has just made; otherwise what is wrong.
inline QString notLatestAnswer(const sim::SimulatedSupply &supply, protocol::Reading reading,
                               const QByteArray &bytes)
{
    const QByteArray keyword = keywordOf(reading);
    const std::optional<double> value = readingValue(reading, bytes);
    if (!value)
        return QStringLiteral("%1: no value in \"%2\"")
            .arg(QLatin1String(keyword), QString::fromLatin1(bytes.toPercentEncoding()));
    const QList<sim::SentReply> sent = supply.sent(keyword);
    return conformance::notAnswerOf(keyword, *value, sent.mid(qMax(0, int(sent.size()) - 1)));
}

/// Empty when the cell's reply is what the supply answered its latest cell read with.
inline QString notLatestCell(const sim::SimulatedSupply &supply, const QByteArray &bytes)
{
    const QList<sim::SentReply> sent = supply.sent("MRG");
    if (sent.isEmpty())
        return QStringLiteral("no cell was read");
    if (bytes != sent.last().reply)
        return QStringLiteral("cell reply \"%1\", the supply sent \"%2\" for %3")
            .arg(QString::fromLatin1(bytes), QString::fromLatin1(sent.last().reply),
                 QString::fromLatin1(sim::stripLineEnd(sent.last().command)));
    return QString();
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
