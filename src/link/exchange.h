#ifndef EXCHANGE_H
#define EXCHANGE_H

#include <QByteArray>
#include <QString>

#include <functional>

class QAbstractSocket;
class QElapsedTimer;

// The three ways a handler talks to the supply: drain what is pending, send
// one command in one write, then wait a bounded time for the reply. Every wait
// blocks the calling thread on purpose; nothing here returns to the event loop.
namespace devlink {

/// Reads and discards everything the socket has pending, so a late reply to an
/// earlier command is never taken for the next one.
void drain(QAbstractSocket *socket);

/// Writes the command in one call (one datagram over UDP), then flushes if asked.
void send(QAbstractSocket *socket, const QByteArray &command, bool flush = true);

/// Collected-reply exchange: drain, send, then up to 20 waits of waitMs each,
/// ending at the first CR or at the first silent wait after data arrived.
QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// The collected-reply exchange's bytes as Latin-1 text up to the first NUL,
/// the form every reading parses.
QString collectedText(QAbstractSocket *socket, const char *command, int waitMs);

/// Single-wait exchange: drain, send, one wait of waitMs; returns what was
/// readable at that moment, or nothing.
QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs);

/// Connection probe: drain, send the test command, one wait; true when data came.
bool probe(QAbstractSocket *socket, int waitMs = 1000);

/// Retry collection: up to `attempts` waits of waitMs; every chunk is decoded as
/// UTF-8 up to its first NUL and appended; stops once the text holds a CR.
/// onData runs for every wait that brought data; pauseMs is slept after every
/// attempt, with or without data.
QString retryCollect(QAbstractSocket *socket, int waitMs, int attempts, int pauseMs = 0,
                     const std::function<void()> &onData = {});

/// Sleeps the calling thread without processing events.
void pause(int ms);

/// Returns once the timer shows at least ms, looking every millisecond.
void waitUntilElapsed(const QElapsedTimer &timer, qint64 ms);

} // namespace devlink

#endif
