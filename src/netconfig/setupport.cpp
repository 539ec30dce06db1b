#include "netconfig/setupport.h"

#include "link/exchange.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace netconfig {

bool connectSetupPort(QTcpSocket *socket, const QString &address, int timeoutMs)
{
    socket->abort();
    socket->connectToHost(QHostAddress(address), setupPort, QIODevice::ReadWrite);
    return socket->waitForConnected(timeoutMs);
}

bool sendSetupItem(QTcpSocket *socket, QElapsedTimer &timer, const QByteArray &item, int settleMs)
{
    timer.start();
    devlink::drain(socket);
    // Draining is where a connection closed by the module shows itself.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    devlink::send(socket, item);
    if (socket->waitForReadyRead(200))
        devlink::waitUntilElapsed(timer, settleMs);
    return true;
}

} // namespace netconfig
