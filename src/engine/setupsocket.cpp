// SPDX-License-Identifier: MIT
#include "engine/setupsocket.h"

#include "moduleio.h"

#include "protocol/address.h"
#include "protocol/modulescript.h"

#include <QHostAddress>
#include <QThread>

namespace engine {

// Talks to the module's setup port over a blocking TCP socket, sending items one at a time and
// noting only whether data came back, not what it said. SetupPort keeps the socket, timer and
// heard flag across a series of sends, which open() must precede.
bool connectSetupPort(QTcpSocket *socket, const QString &address, int timeoutMs)
{
    socket->abort();
    // Only the address as written: 127.0.0.010 is no way to reach 127.0.0.8.
    const std::optional<quint32> ipv4 = protocol::numericIpv4(address);
    if (!ipv4)
        return false;
    socket->connectToHost(QHostAddress(*ipv4), protocol::setupPort, QIODevice::ReadWrite);
    return socket->waitForConnected(timeoutMs);
}

bool sendSetupItem(QTcpSocket *socket, QElapsedTimer &timer, const QByteArray &item, int settleMs,
                   bool *answered)
{
    timer.start();
    // Bytes left from the previous item still count as an answer. The flag is only ever raised
    // here, so open() clears it.
    if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0))
        *answered = true;
    discardPending(socket);
    // Discarding is where a connection closed by the module shows itself.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    socket->write(item);
    socket->flush();
    if (socket->waitForReadyRead(200)) {
        *answered = true;
        // The time runs from before the write: with settleMs 300 and an answer at 120 ms, about
        // 180 ms remain. Without an answer there is no settling, and the result is still true.
        while (timer.elapsed() < settleMs)
            QThread::msleep(1);
    }
    return true;
}

bool SetupPort::open(const QString &address, int timeoutMs)
{
    heard = false;
    return connectSetupPort(&socket, address, timeoutMs);
}

bool SetupPort::send(const QByteArray &item, int settleMs)
{
    return sendSetupItem(&socket, settle, item, settleMs, &heard);
}

} // namespace engine
