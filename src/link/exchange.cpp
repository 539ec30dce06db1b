#include "link/exchange.h"

#include "protocol/commands.h"
#include "protocol/replyfields.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QThread>

namespace {

// Collects one reply line: stops at the first CR, or at the first wait that
// brings nothing once something has arrived.
QByteArray readSocketReply(QAbstractSocket *socket, int waitMs, int attempts)
{
    QByteArray reply;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (socket->waitForReadyRead(waitMs)) {
            reply += socket->readAll();
            if (reply.contains('\r'))
                break;
        } else if (!reply.isEmpty()) {
            break;
        }
    }
    return reply;
}

} // namespace

namespace devlink {

void drain(QAbstractSocket *socket)
{
    socket->readAll();
    // Data that reached the host while no event was handled is not in Qt's
    // buffer yet; a zero wait pulls it in so it is discarded too.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(0))
        socket->readAll();
}

void send(QAbstractSocket *socket, const QByteArray &command, bool flush)
{
    socket->write(command);
    if (flush)
        socket->flush();
}

QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    drain(socket);
    send(socket, command);
    return readSocketReply(socket, waitMs, 20);
}

QString collectedText(QAbstractSocket *socket, const char *command, int waitMs)
{
    return latin1UpToNul(collectedReply(socket, QByteArray(command), waitMs));
}

QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    drain(socket);
    send(socket, command);
    if (!socket->waitForReadyRead(waitMs))
        return {};
    return socket->readAll();
}

bool probe(QAbstractSocket *socket, int waitMs)
{
    drain(socket);
    send(socket, QByteArray(test));
    // A refused datagram also wakes the wait, with an error and no data.
    return socket->waitForReadyRead(waitMs) && socket->bytesAvailable() > 0;
}

QString retryCollect(QAbstractSocket *socket, int waitMs, int attempts, int pauseMs,
                     const std::function<void()> &onData)
{
    QString reply;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool complete = false;
        if (socket->waitForReadyRead(waitMs)) {
            if (onData)
                onData();
            reply += utf8UpToNul(socket->readAll());
            complete = reply.contains(QLatin1Char('\r'));
        }
        if (pauseMs > 0)
            pause(pauseMs);
        if (complete)
            break;
    }
    return reply;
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

} // namespace devlink
