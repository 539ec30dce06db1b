// SPDX-License-Identifier: MIT
#ifndef EXCHANGE_H
#define EXCHANGE_H

#include "protocol/linkrules.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QAbstractSocket;
class QElapsedTimer;

// The three ways a handler talks to the supply: drain what is pending, send
// one command in one write, then wait a bounded time for the reply. Every wait
// blocks the calling thread on purpose; nothing here returns to the event loop.
//
// Each socket carries the state of its link between exchanges, started afresh
// whenever it connects: whether the last exchange was left without a complete
// reply, and the counts behind linkVerdict(). Every caller thus gets the same
// rules without holding anything of its own.
namespace panel {

/// Reads and discards everything the socket has pending, so a late reply to an
/// earlier command is never taken for the next one. After an exchange left
/// without a complete reply it first waits for that late line, as long as
/// LinkHealth::lateLineWaitMs() says with boundMs as the answer wait. A peer
/// that keeps sending stops the drain after boundMs.
void drain(QAbstractSocket *socket, int boundMs = 100);

/// Writes the command in one call (one datagram over UDP), then flushes if asked.
void send(QAbstractSocket *socket, const QByteArray &command, bool flush = true);

/// Collected-reply exchange: drain, send, then up to 20 waits of waitMs each,
/// ending at the first CR or at the first silent wait after data arrived, or
/// once the link has waited silentLinkMs without a byte.
/// Stale lines are dropped and at most replyLimit bytes are kept.
QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// The collected-reply exchange's bytes as Latin-1 text up to the first NUL,
/// the form every reading parses.
QString collectedText(QAbstractSocket *socket, const char *command, int waitMs);

/// Single-wait exchange: drain, send, one wait of waitMs; returns what was
/// readable at that moment (stale lines dropped), or nothing.
QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// Connection probe: drain, send the test command, one wait; true when data came.
bool probe(QAbstractSocket *socket, int waitMs = 1000);

/// Before an unkeyed command: drains (so an overdue line has had its wait),
/// then, while the link does not trust an unkeyed reply
/// (LinkHealth::trustCheckBefore()), exchanges the status read, whose reply
/// back with its own key restores the trust.
void checkTrust(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// Retry collection of the reply to command, already sent: up to `attempts`
/// waits of waitMs, stopping once a CR has come; the bytes are decoded once,
/// as UTF-8 up to the first NUL. onData runs for every wait that brought data;
/// pauseMs is slept after every attempt, with or without data. While an earlier
/// unkeyed line is overdue (LinkHealth::unkeyedTrusted()), the reply is
/// collected but comes back empty, as one that never came.
QString retryCollect(QAbstractSocket *socket, const QByteArray &command, int waitMs, int attempts,
                     int pauseMs = 0, const std::function<void()> &onData = {});

/// What the socket's exchanges since it connected say about its link.
protocol::LinkVerdict linkVerdict(QAbstractSocket *socket);

/// Sleeps the calling thread without processing events.
void pause(int ms);

/// Returns once the timer shows at least ms, looking every millisecond.
void waitUntilElapsed(const QElapsedTimer &timer, qint64 ms);

} // namespace panel

#endif
