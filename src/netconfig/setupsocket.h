// SPDX-License-Identifier: MIT
#ifndef SETUPSOCKET_H
#define SETUPSOCKET_H

#include <QByteArray>
#include <QString>

class QElapsedTimer;
class QTcpSocket;

// The two moves on the module's setup port that every setup script is made of.
namespace netconfig {

/// Drops any connection of socket and connects it to the setup port at the
/// address text; true once connected within timeoutMs, false at once when the
/// text is not a numeric IPv4 address (numericIpv4).
bool connectSetupPort(QTcpSocket *socket, const QString &address, int timeoutMs);

/// Sends one script item: restarts timer, discards what the module said, writes
/// the item and waits up to 200 ms for an answer; when one came, waits until
/// timer shows settleMs. Sets *answered when the module had sent anything.
/// False, with nothing written, when the connection is gone.
bool sendSetupItem(QTcpSocket *socket, QElapsedTimer &timer, const QByteArray &item, int settleMs,
                   bool *answered);

} // namespace netconfig

#endif
