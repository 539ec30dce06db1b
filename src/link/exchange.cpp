// SPDX-License-Identifier: MIT
#include "link/exchange.h"

#include "protocol/commands.h"
#include "protocol/replyfields.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QThread>

namespace panel {

// The protocol rules this code applies.
using namespace protocol;

namespace {

// What one socket's link remembers between exchanges. It lives as a child of
// the socket and starts afresh each time the socket connects.
class LinkState : public QObject
{
    Q_OBJECT
public:
    explicit LinkState(QAbstractSocket *socket) : QObject(socket)
    {
        setObjectName(QStringLiteral("link-state"));
        reset();
        connect(socket, &QAbstractSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState state) {
                    if (state == QAbstractSocket::ConnectedState)
                        reset();
                });
    }

    void reset() { health = LinkHealth(); }

    // Bytes came from the peer.
    void hear() { health.hear(); }

    LinkHealth health;
};

// Waits up to ms for data, bounded by what the link may still wait without a
// byte; a wait that brings nothing counts towards the link's silence. False
// when nothing came (or the socket failed).
bool waitForData(QAbstractSocket *socket, LinkState &state, qint64 ms)
{
    const qint64 wait = qMin(ms, state.health.silenceLeftMs());
    if (wait <= 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    if (socket->waitForReadyRead(int(wait)))
        return true;
    state.health.waited(timer.elapsed());
    return false;
}

LinkState &stateOf(QAbstractSocket *socket)
{
    auto *state =
        socket->findChild<LinkState *>(QStringLiteral("link-state"), Qt::FindDirectChildrenOnly);
    return state ? *state : *new LinkState(socket);
}

// Reads what is readable into the collector, noting that the peer spoke.
void take(QAbstractSocket *socket, LinkState &state, ReplyCollector &reply)
{
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    state.hear();
    reply.add(chunk);
    if (reply.overflowed())
        state.health.flood();
}

// Waits for the rest of a reply whose exchange gave up on it, and throws it
// away, so it cannot become the next command's reply.
void awaitLateLine(QAbstractSocket *socket, LinkState &state, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const QByteArray chunk = socket->readAll();
        if (!chunk.isEmpty())
            state.hear();
        state.health.discard(chunk);
        if (chunk.contains('\r')) {
            state.health.lateLineDone();
            return;
        }
        const qint64 left = boundMs - timer.elapsed();
        // A false wait is the bound running out or the socket failing.
        if (left <= 0 || !waitForData(socket, state, left)) {
            state.health.lateLineMissed();
            return;
        }
    }
}

// Collects one reply line: stops at the first CR, or at the first wait that
// brings nothing once something has arrived.
QByteArray readSocketReply(QAbstractSocket *socket, const QByteArray &command, int waitMs,
                           int attempts)
{
    LinkState &state = stateOf(socket);
    ReplyCollector reply(command, state.health.overdueCommands(), state.health.lineTailDue());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (waitForData(socket, state, waitMs)) {
            take(socket, state, reply);
            if (reply.complete() || reply.overflowed())
                break;
        } else if (!reply.bytes().isEmpty() || state.health.silenceLeftMs() <= 0) {
            break;
        }
    }
    state.health.finish(reply);
    return reply.bytes();
}

} // namespace

void drain(QAbstractSocket *socket, int boundMs)
{
    LinkState &state = stateOf(socket);
    if (state.health.lateLineDue())
        awaitLateLine(socket, state, state.health.lateLineWaitMs(boundMs));
    QElapsedTimer timer;
    timer.start();
    const auto discard = [&] {
        const QByteArray bytes = socket->readAll();
        if (bytes.isEmpty())
            return;
        state.hear();
        state.health.discard(bytes);
    };
    discard();
    // Data that reached the host while no event was handled is not in Qt's
    // buffer yet; a zero wait pulls it in so it is discarded too.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(0)) {
        discard();
        if (timer.elapsed() >= boundMs) {
            state.health.flood();
            return;
        }
    }
}

void send(QAbstractSocket *socket, const QByteArray &command, bool flush)
{
    socket->write(command);
    if (flush)
        socket->flush();
}

QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    drain(socket, waitMs);
    send(socket, command);
    return readSocketReply(socket, command, waitMs, 20);
}

QString collectedText(QAbstractSocket *socket, const char *command, int waitMs)
{
    return latin1UpToNul(collectedReply(socket, QByteArray(command), waitMs));
}

QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    drain(socket, waitMs);
    send(socket, command);
    LinkState &state = stateOf(socket);
    ReplyCollector reply(command, state.health.overdueCommands(), state.health.lineTailDue());
    QElapsedTimer timer;
    timer.start();
    // One wait, which a dropped stale line does not end.
    qint64 left = waitMs;
    while (reply.bytes().isEmpty() && left > 0 && waitForData(socket, state, left)) {
        take(socket, state, reply);
        left = waitMs - timer.elapsed();
    }
    state.health.finish(reply);
    return reply.bytes();
}

bool probe(QAbstractSocket *socket, int waitMs)
{
    drain(socket);
    send(socket, QByteArray(test));
    // A refused datagram also wakes the wait, with an error and no data.
    const bool answered = socket->waitForReadyRead(waitMs) && socket->bytesAvailable() > 0;
    LinkState &state = stateOf(socket);
    if (answered)
        state.hear();
    // The test reply is never read here: the next exchange waits for its line.
    state.health.finishProbe(answered);
    return answered;
}

void checkTrust(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    if (exchangeKind(command) != ExchangeKind::Unkeyed)
        return;
    // Whether an overdue line still comes decides the trust: wait for it first.
    drain(socket, waitMs);
    for (int checks = 0; checks < LinkHealth::trustChecks; ++checks) {
        const QByteArray check = stateOf(socket).health.trustCheckBefore(command);
        if (check.isEmpty())
            return;
        if (!hasOwnKey(collectedReply(socket, check, waitMs), check))
            return;
    }
}

QString retryCollect(QAbstractSocket *socket, const QByteArray &command, int waitMs, int attempts,
                     int pauseMs, const std::function<void()> &onData)
{
    LinkState &state = stateOf(socket);
    ReplyCollector reply(command, state.health.overdueCommands(), state.health.lineTailDue());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (waitForData(socket, state, waitMs)) {
            if (onData)
                onData();
            take(socket, state, reply);
        }
        if (pauseMs > 0)
            pause(pauseMs);
        if (reply.complete() || reply.overflowed())
            break;
    }
    state.health.finish(reply);
    // A reply that may be an earlier command's overdue line is no answer.
    if (!state.health.unkeyedTrusted())
        return QString();
    // Decoded once, so a character split between two reads stays whole.
    return utf8UpToNul(reply.bytes());
}

LinkVerdict linkVerdict(QAbstractSocket *socket)
{
    return stateOf(socket).health.verdict();
}

void pause(int ms)
{
    QThread::msleep(ulong(ms));
}

void waitUntilElapsed(const QElapsedTimer &timer, qint64 ms)
{
    while (timer.elapsed() < ms)
        QThread::msleep(1);
}

} // namespace panel

#include "exchange.moc"
