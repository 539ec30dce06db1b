// SPDX-License-Identifier: MIT
#ifndef ENGINE_LINK_H
#define ENGINE_LINK_H

#include "engine/exchangemachine.h"
#include "engine/types.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;
class QUdpSocket;

namespace engine {

/// The link to one supply, event-driven on the event loop of the thread it
/// lives on: the connection attempt, the exchanges (through ExchangeMachine),
/// the verdicts and, when asked, reconnection with backoff. Many links live
/// side by side on one loop; none ever blocks.
///
/// An exchange costs its socket calls and one wake-up of the loop: the
/// sockets and the one timer are made once, the command is written and
/// flushed at once, the reply is read in readyRead. Signals are emitted last,
/// with the link's state already settled, so a slot may call anything here,
/// close the link or delete it later. A socket that reports its close from
/// inside one of the link's own calls is dealt with once that call returns.
class Link : public QObject
{
    Q_OBJECT
public:
    enum class State { Down, Connecting, Probing, Up };

    explicit Link(const LinkOptions &options, QObject *parent = nullptr);
    ~Link() override;

    const LinkOptions &options() const { return chosen; }

    /// Starts a connection attempt unless one runs or the link is up; ends in
    /// opened() or openFailed().
    void open();
    /// Closes the link at once, without a signal; a running exchange is dropped.
    void close();
    /// After a loss or a failed attempt, try again with backoff (200 ms doubling to 2 s).
    void setReconnect(bool reconnect);
    /// Closes the link now and starts a connection attempt after ms.
    void openAfter(int ms);
    /// A connection handed over by detach() was lost: reconnects, when asked
    /// to, with the backoff of a loss of the link's own.
    void lostDetached(Trouble why);

    State state() const { return stage; }
    bool isUp() const { return stage == State::Up; }
    /// True while an exchange runs.
    bool busy() const;
    /// Starts an exchange; false when the link is not up or busy. Ends in replied().
    bool exchange(const QByteArray &command, Kind kind);

    /// Why the link last went down or failed to open; None while it never did.
    Trouble lossReason() const { return loss; }
    /// The connections made so far.
    int session() const { return sessions; }
    /// The transport the present link uses (Tcp or Udp); Auto while none is up.
    Transport activeTransport() const;

    /// The open connection, handed over to be driven elsewhere.
    struct Detached {
        /// A descriptor of the caller's own for the socket; -1 when nothing was handed over.
        int descriptor = -1;
        bool tcp = true;
        /// The link's exchange state, as the probe left it.
        ExchangeMachine machine;
    };
    /// Hands the open connection over: the link is down afterwards, without a
    /// signal, while the connection stays open on the descriptor, which the
    /// caller closes. Nothing is handed over while the link is not up or busy.
    Detached detach();

signals:
    void opened();
    void openFailed(engine::Trouble why);
    /// An exchange ended.
    void replied(const engine::Reply &reply);
    /// The link went down by itself (the peer closed, silence, flood, a refused datagram).
    void lost(engine::Trouble why);

private:
    void connectTcp();
    void connectUdp();
    void probe();
    void failOpen(Trouble why);
    void onTimer();
    void onReadyRead();
    void onTcpConnected();
    void onSocketGone(QAbstractSocket *socket, Trouble why);
    void drop(Trouble why);
    void afterMachine();
    void deliver();
    void shutSockets();
    qint64 now() const { return clock.elapsed(); }
    void armTimer();
    void afterSocketCall();

    LinkOptions chosen;
    QTcpSocket *tcp;
    QUdpSocket *udp;
    QAbstractSocket *active = nullptr;
    QTimer timer;
    QElapsedTimer clock;
    ExchangeMachine machine;
    State stage = State::Down;
    bool reconnect = false;
    bool backingOff = false;
    int failures = 0;
    int sessions = 0;
    Trouble loss = Trouble::None;
    // Inside a socket call of ours: a close reported meanwhile waits for its end.
    int socketCalls = 0;
    Trouble pendingLoss = Trouble::None;
};

} // namespace engine

#endif
