// SPDX-License-Identifier: MIT
#ifndef ENGINE_SETUPSOCKET_H
#define ENGINE_SETUPSOCKET_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTcpSocket>

// The two moves on the module's setup port that every setup script is made of,
// blocking on the calling thread: the panel drives them on its own socket, the
// companions through SetupPort.
namespace engine {

/// Drops any connection of socket and connects it to the setup port at the
/// address text; true once connected within timeoutMs, false at once when the
/// text is not a numeric IPv4 address (protocol::numericIpv4).
bool connectSetupPort(QTcpSocket *socket, const QString &address, int timeoutMs);

/// Sends one script item: restarts timer, discards what the module said, writes
/// the item and waits up to 200 ms for an answer; when one came, waits until
/// timer shows settleMs. Sets *answered when the module had sent anything.
/// False, with nothing written, when the connection is gone.
bool sendSetupItem(QTcpSocket *socket, QElapsedTimer &timer, const QByteArray &item, int settleMs,
                   bool *answered);

/// One connection to a module's setup port, for a face that holds no socket.
class SetupPort
{
public:
    /// Connects to the setup port at address within timeoutMs (connectSetupPort).
    bool open(const QString &address, int timeoutMs);
    /// Sends one script item and settles after it (sendSetupItem); false when
    /// the connection is gone.
    bool send(const QByteArray &item, int settleMs);
    /// Whether the module has said anything since open().
    bool answered() const { return heard; }
    /// Ends the connection.
    void close() { socket.close(); }

private:
    QTcpSocket socket;
    QElapsedTimer settle;
    bool heard = false;
};

} // namespace engine

#endif
