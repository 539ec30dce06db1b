// SPDX-License-Identifier: MIT
#ifndef EXCHANGE_H
#define EXCHANGE_H

#include "engine/types.h"
#include "protocol/timing.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QAbstractSocket;
class QElapsedTimer;

// The ways a handler talks to the supply, each one exchange of the link
// engine's ExchangeMachine driven from the socket: what the machine gives is
// written in one write, and the calling thread blocks on the socket until the
// machine's next deadline. Only the waits that are the link's own, not the
// command's (an earlier line come late, the keyed check), handle events.
//
// Each socket carries its machine between exchanges, started afresh whenever
// the socket connects, so every caller gets the same rules (the drain, the
// late-line wait, the keyed check before an unkeyed command, the verdicts)
// without holding anything of its own.
namespace panel {

/// Reads and discards everything the socket has pending; a peer that keeps
/// sending stops it after boundMs. For the module's sockets, which carry no
/// exchanges of the supply.
void drain(QAbstractSocket *socket, int boundMs = 100);

/// Writes the command in one call (one datagram over UDP), then flushes if asked.
void send(QAbstractSocket *socket, const QByteArray &command, bool flush = true);

/// Collected-reply exchange: what came since the last exchange is thrown
/// away, the command sent, and its reply collected under a reading's waits (up
/// to 20 of waitMs, ending at the first CR or at the first silent wait once
/// data came). Stale lines are dropped and at most replyLimit bytes kept; a
/// reply the link's close cut short is no reply and comes back empty.
QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// The collected-reply exchange's bytes as Latin-1 text up to the first NUL,
/// the form every reading parses.
QString collectedText(QAbstractSocket *socket, const char *command, int waitMs);

/// Single-wait exchange: the command sent, one wait of waitMs; returns what was
/// readable at that moment (stale lines dropped), or nothing.
QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// Connection probe on a socket just connected: the test command sent, one
/// wait; true when data came.
bool probe(QAbstractSocket *socket, int waitMs = protocol::probeWaitMs);

/// How a retry exchange paces itself around the supply.
struct Pacing {
    /// Slept before the command's write and again before its flush; the
    /// reply's waits start after the flush.
    int aroundSendMs = 0;
    /// Slept after every wait for the reply, with or without data.
    int afterWaitMs = 0;
    /// Runs for every wait that brought part of the reply.
    std::function<void()> onData;
};

/// Retry exchange of an unkeyed command (a cell read or write, the password):
/// while an earlier line may still be overdue, the machine first exchanges a
/// keyed check; then the command is sent and its reply collected over the
/// unkeyed attempts. The bytes are decoded once, as UTF-8 up to the first NUL.
/// A reply that may be an earlier command's overdue line, or that the link's
/// close cut short, comes back empty, as one that never came.
QString retryCollect(QAbstractSocket *socket, const QByteArray &command, int waitMs,
                     const Pacing &pacing = {});

/// True while an exchange runs. Its waits for an earlier line come late and
/// for the keyed check handle the window's events, so a timer or a click may
/// come in the middle: nothing may begin another exchange then, and nothing
/// judges the link until it ends.
bool exchangeRunning();

/// What closes the socket's link after its exchanges so far: a flood,
/// silence (by the clock, what came meanwhile taken first), lines that never
/// end, or replies that keep naming other commands; Trouble::None while it
/// may stay up.
engine::Trouble linkLoss(QAbstractSocket *socket);

/// The time since the supply's last byte on this socket's link.
qint64 silenceMs(QAbstractSocket *socket);

/// The time until the link counts as silent if nothing comes meanwhile; -1
/// while no relied-on command is out.
qint64 verdictDueMs(QAbstractSocket *socket);

/// Sleeps the calling thread without processing events.
void pause(int ms);

/// Returns once the timer shows at least ms, looking every millisecond.
void waitUntilElapsed(const QElapsedTimer &timer, qint64 ms);

} // namespace panel

#endif
