// SPDX-License-Identifier: MIT
#include "netconfig/setupsocket.h"

#include "link/exchange.h"
#include "protocol/address.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace netconfig {

bool connectSetupPort(QTcpSocket *socket, const QString &address, int timeoutMs)
{
    socket->abort();
    // Only the address as written: 127.0.0.010 is no way to reach 127.0.0.8.
    const std::optional<quint32> ipv4 = numericIpv4(address);
    if (!ipv4)
        return false;
    socket->connectToHost(QHostAddress(*ipv4), setupPort, QIODevice::ReadWrite);
    return socket->waitForConnected(timeoutMs);
}

bool sendSetupItem(QTcpSocket *socket, QElapsedTimer &timer, const QByteArray &item, int settleMs,
                   bool *answered)
{
    timer.start();
    if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0))
        *answered = true;
    devlink::drain(socket);
    // Draining is where a connection closed by the module shows itself.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    devlink::send(socket, item);
    if (socket->waitForReadyRead(200)) {
        *answered = true;
        devlink::waitUntilElapsed(timer, settleMs);
    }
    return true;
}

} // namespace netconfig
