// SPDX-License-Identifier: MIT
#include "engine/moduleport.h"

#include "moduleio.h"

#include "protocol/modulescript.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace engine {

namespace {

// The wait left of capMs within the deadline, never below nothing.
int within(int capMs, const QDeadlineTimer &deadline)
{
    // Negative means a deadline that never expires, leaving the cap alone. With a cap of 1000, 300
    // ms left gives 300, 5000 gives 1000 and an expired deadline gives 0.
    const qint64 left = deadline.remainingTime();
    return left < 0 ? capMs : int(qBound<qint64>(0, left, capMs));
}

} // namespace

void discardPending(QAbstractSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    socket->readAll();
    // A wait of 0 only asks the system for bytes already there. The time is checked after each
    // read, so a peer that never pauses cannot hold the caller.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(0)) {
        socket->readAll();
        if (timer.elapsed() >= 100)
            return;
    }
}

PinResult setModulePins(const QString &host, const QList<int> &values, const PinBounds &bounds,
                        const std::function<void()> &connected)
{
    PinResult result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(host), protocol::controlPort, QIODevice::ReadWrite);
    // On failure the function returns before connected has run and before any message is sent.
    if (!socket.waitForConnected(within(bounds.connectMs, bounds.deadline))) {
        result.trouble = socket.error() == QAbstractSocket::ConnectionRefusedError
                             ? PinTrouble::Refused
                             : PinTrouble::NoConnection;
        result.socketError = socket.errorString().toLower();
        return result;
    }
    if (connected)
        connected();
    for (const int value : values) {
        for (const QByteArray &message : protocol::pinMessages(value)) {
            // Cleared before each write, so that a late answer to the previous message is not
            // taken for this one's.
            discardPending(&socket);
            socket.write(message);
            socket.flush();
            // The wait stands first in the condition, so it paces the messages even when no answer
            // is needed. Once the deadline has expired it lasts 0 ms.
            if (!socket.waitForReadyRead(within(bounds.answerMs, bounds.deadline)) &&
                bounds.answerNeeded) {
                result.trouble = PinTrouble::NoAnswer;
                return result;
            }
        }
    }
    socket.close();
    return result;
}

QString pinTroubleText(PinTrouble trouble, int boundMs)
{
    const int port = protocol::controlPort;
    // Whole seconds, so a bound of 1000 ms reads as 1 s.
    const int seconds = boundMs / 1000;
    switch (trouble) {
    case PinTrouble::None:
        return {};
    case PinTrouble::Refused:
        return QCoreApplication::translate("engine", "Connection to port %1 refused").arg(port);
    case PinTrouble::NoConnection:
        return QCoreApplication::translate(
                   "engine", "no connection to the module's control port %1 within %2 s")
            .arg(port)
            .arg(seconds);
    case PinTrouble::NoAnswer:
        return QCoreApplication::translate(
                   "engine", "the module's control port %1 did not answer within %2 s")
            .arg(port)
            .arg(seconds);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

} // namespace engine
