// SPDX-License-Identifier: MIT
#include "engine/link.h"

#include "engine/delivery.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace engine {

namespace {

// Drives one connection over TCP or UDP from a Qt event loop: opens it, probes it, carries one
// exchange at a time and, if asked to, reopens it after growing delays. open() leads through
// connectTcp() or connectUdp() to probe(), and the first bytes that come back make the link Up.
// From then on the ExchangeMachine decides what to send and how long to wait, and afterMachine()
// carries that out. One timer serves connecting, probing, exchanges, backoff and deferred losses,
// so onTimer() tells them apart by pendingLoss and stage. Errors raised inside the link's own
// socket calls wait in pendingLoss for a later loop turn.
Trouble troubleOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Trouble::Refused;
    case QAbstractSocket::RemoteHostClosedError:
        return Trouble::Closed;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::UnsupportedSocketOperationError:
        return Trouble::Unreachable;
    // None makes onSocketGone() ignore these errors; the link's own timer decides when a wait has
    // been too long.
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::TemporaryError:
    case QAbstractSocket::DatagramTooLargeError:
        return Trouble::None;
    default:
        return Trouble::Closed;
    }
}

// What the TCP socket holds unread at most, a few replies' worth.
constexpr qint64 drainBufferBytes = 4 * protocol::replyLimit;

// Writes the command at once, in one call. Over TCP straight to the socket:
// Qt's write buffer would switch its write notifier on and off again, and each
// switch wakes the event loop. What the kernel does not take at once (never,
// for a command line) goes through Qt's buffer after all.
void sendNow(QAbstractSocket *socket, bool tcp, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    if (tcp && socket->socketDescriptor() >= 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // and MSG_DONTWAIT keeps a full kernel buffer from blocking the event loop.
        const ssize_t sent = ::send(int(socket->socketDescriptor()), bytes.constData(),
                                    size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == ssize_t(bytes.size()))
            return;
        // A failed send (-1) counts as nothing taken, so Qt gets the whole command; had 10 of 24
        // bytes gone out, it would get the last 14.
        socket->write(bytes.mid(sent > 0 ? int(sent) : 0));
        socket->flush();
        return;
    }
#endif
    socket->write(bytes);
    if (tcp)
        socket->flush();
}

} // namespace

Link::Link(const LinkOptions &options, QObject *parent)
    : QObject(parent), chosen(options), tcp(new QTcpSocket(this)), udp(new QUdpSocket(this)),
      machine(options.answerWaitMs)
{
    // Registered so that queued connections can carry these types between threads.
    qRegisterMetaType<engine::Reply>();
    qRegisterMetaType<engine::Trouble>();
    machine.setReadingWithinAnswerWait(options.readingWithinAnswerWait);
    machine.traceAs(options.host + QLatin1Char(':') + QString::number(options.port),
                    options.wireSink);
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A bounded buffer, so a drain that stops reading stops the socket reading
    // too, and the peer's flood waits in the kernel at no cost.
    tcp->setReadBufferSize(drainBufferBytes);
    connect(&timer, &QTimer::timeout, this, &Link::onTimer);
    connect(tcp, &QTcpSocket::connected, this, &Link::onTcpConnected);
    connect(tcp, &QIODevice::readyRead, this, &Link::onReadyRead);
    connect(udp, &QIODevice::readyRead, this, &Link::onReadyRead);
    connect(tcp, &QAbstractSocket::disconnected, this,
            [this] { onSocketGone(tcp, Trouble::Closed); });
    connect(tcp, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketGone(tcp, troubleOf(error)); });
    connect(udp, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketGone(udp, troubleOf(error)); });
}

Link::~Link()
{
    // No signal of the sockets may reach a link half destroyed.
    tcp->disconnect(this);
    udp->disconnect(this);
}

void Link::setReconnect(bool on)
{
    reconnect = on;
    // The timer is shared, so it is stopped only while it counts a backoff; the wait of a probe or
    // an exchange goes on.
    if (!on && backingOff) {
        backingOff = false;
        timer.stop();
    }
}

void Link::openAfter(int ms)
{
    // Must come first: close() stops the timer and clears backingOff, which is what makes
    // onTimer() open the link.
    close();
    backingOff = true;
    timer.start(qMax(0, ms));
}

// Takes the report that a connection given away by detach() has ended. It counts as a failure
// here, so a connection that keeps breaking without a successful probe between is retried ever
// more slowly, up to the limit.
void Link::lostDetached(Trouble why)
{
    close();
    loss = why;
    if (reconnect) {
        backingOff = true;
        timer.start(backoffMs(failures++));
    }
}

bool Link::busy() const
{
    return machine.phase() != ExchangeMachine::Phase::Idle;
}

// Auto stands for no transport in use, whatever the link is trying at the moment.
Transport Link::activeTransport() const
{
    if (stage != State::Up)
        return Transport::Auto;
    return active == tcp ? Transport::Tcp : Transport::Udp;
}

Link::Detached Link::detach()
{
    Detached handed;
    // Only an idle link is handed over: an exchange under way or a loss not yet dealt with would
    // go along with the copy.
    if (stage != State::Up || busy() || pendingLoss != Trouble::None || !active)
        return handed;
#ifdef Q_OS_UNIX
    // A duplicate refers to the same connection, and close-on-exec keeps child processes from
    // inheriting it.
    handed.descriptor = ::fcntl(int(active->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
#endif
    if (handed.descriptor < 0)
        return handed;
    handed.tcp = active == tcp;
    // Copied before close() resets the machine, so the new owner goes on from its present state.
    handed.machine = machine;
    // The sockets close their own descriptors only; the connection lives on in the copy.
    close();
    return handed;
}

void Link::open()
{
    if (stage != State::Down)
        return;
    backingOff = false;
    timer.stop();
    pendingLoss = Trouble::None;
    // Only literal IP addresses are accepted; a host name fails here at once, as no lookup is
    // made.
    if (QHostAddress(chosen.host).isNull()) {
        failOpen(Trouble::Unreachable);
        return;
    }
    // Auto starts with TCP too, and turns to UDP when TCP is refused or does not connect in time.
    if (chosen.transport == Transport::Udp)
        connectUdp();
    else
        connectTcp();
}

void Link::connectTcp()
{
    stage = State::Connecting;
    active = tcp;
    // While this count is above zero, onSocketGone() only notes a loss, so the stage does not
    // change under the running call.
    ++socketCalls;
    tcp->abort();
    tcp->connectToHost(QHostAddress(chosen.host), chosen.port, QIODevice::ReadWrite);
    --socketCalls;
    // Had the connection come up within the call, probe() would have armed the timer already, and
    // the connect wait must not replace it.
    if (stage == State::Connecting && active == tcp)
        timer.start(protocol::connectWaitMs);
    afterSocketCall();
}

void Link::connectUdp()
{
    ++socketCalls;
    tcp->abort();
    udp->abort();
    --socketCalls;
    // Aborting TCP while it is still the active socket can report a loss, which would otherwise be
    // blamed on the UDP socket.
    pendingLoss = Trouble::None;
    active = udp;
    ++socketCalls;
    udp->connectToHost(QHostAddress(chosen.host), chosen.port, QIODevice::ReadWrite);
    --socketCalls;
    // UDP has no handshake to wait for, so only an answer to the probe shows that something
    // listens.
    probe();
}

void Link::onTcpConnected()
{
    if (stage == State::Connecting && active == tcp) {
        timer.stop();
        probe();
    }
}

void Link::probe()
{
    stage = State::Probing;
    ++socketCalls;
    // Drops what came before the probe, since the next bytes to arrive are taken as its answer.
    active->readAll();
    sendNow(active, active == tcp, machine.probe());
    --socketCalls;
    // Armed before afterSocketCall(), which replaces this wait with a zero one if the send
    // reported a loss.
    timer.start(protocol::probeWaitMs);
    afterSocketCall();
}

void Link::failOpen(Trouble why)
{
    timer.stop();
    shutSockets();
    stage = State::Down;
    loss = why;
    ++failures;
    if (reconnect) {
        backingOff = true;
        timer.start(backoffMs(failures - 1));
    }
    // Emitted last, with the link Down and the retry scheduled, so a slot may call open() at once.
    emit openFailed(why);
}

void Link::shutSockets()
{
    ++socketCalls;
    tcp->abort();
    udp->abort();
    --socketCalls;
    // The aborts may have reported the active socket as gone; that is the link's own doing and no
    // loss.
    pendingLoss = Trouble::None;
    active = nullptr;
}

// Ends everything without a signal, even an exchange under way, and leaves the failure count and
// the reconnect setting alone.
void Link::close()
{
    timer.stop();
    backingOff = false;
    machine.reset();
    shutSockets();
    stage = State::Down;
}

bool Link::exchange(const QByteArray &command, Kind kind)
{
    // False means that nothing was started, so no replied() will follow for this command.
    if (stage != State::Up || busy() || pendingLoss != Trouble::None)
        return false;
    if (!machine.begin(command, kind, now()))
        return false;
    afterMachine();
    return true;
}

void Link::onSocketGone(QAbstractSocket *socket, Trouble why)
{
    // A socket no longer active may still report, such as TCP after the fall back to UDP.
    if (why == Trouble::None || socket != active)
        return;
    if (stage == State::Connecting) {
        if (socketCalls > 0) {
            pendingLoss = why;
            return;
        }
        timer.stop();
        if (why == Trouble::Refused && chosen.transport == Transport::Auto)
            connectUdp();
        else
            failOpen(why);
        return;
    }
    if (socketCalls > 0) {
        // Reported from inside one of our own calls: dealt with once it returned.
        if (pendingLoss == Trouble::None)
            pendingLoss = why;
        return;
    }
    if (stage == State::Probing)
        failOpen(why);
    else if (stage == State::Up)
        drop(why);
}

void Link::afterSocketCall()
{
    if (pendingLoss == Trouble::None || socketCalls > 0)
        return;
    // Dealt with on the loop's next turn, never inside the call that saw it.
    timer.start(0);
}

void Link::onTimer()
{
    if (pendingLoss != Trouble::None) {
        // Cleared before acting on it, or the next expiry would handle the same loss again.
        const Trouble why = pendingLoss;
        pendingLoss = Trouble::None;
        if (stage == State::Connecting) {
            if (why == Trouble::Refused && chosen.transport == Transport::Auto)
                connectUdp();
            else
                failOpen(why);
        } else if (stage == State::Probing) {
            failOpen(why);
        } else if (stage == State::Up) {
            drop(why);
        }
        return;
    }
    switch (stage) {
    case State::Down:
        if (backingOff) {
            backingOff = false;
            open();
        }
        return;
    case State::Connecting:
        if (chosen.transport == Transport::Auto)
            connectUdp();
        else
            failOpen(Trouble::Unreachable);
        return;
    case State::Probing:
        failOpen(Trouble::NoTestAnswer);
        return;
    case State::Up:
        machine.timeout(now());
        afterMachine();
        return;
    }
}

void Link::onReadyRead()
{
    auto *socket = qobject_cast<QAbstractSocket *>(sender());
    if (!socket)
        return;
    // A flood between exchanges is read no further than the drain's bound:
    // the next exchange throws away what waits.
    if (socket == active && stage == State::Up && machine.drainFull())
        return;
    ++socketCalls;
    const QByteArray chunk = socket->readAll();
    --socketCalls;
    // Bytes from the socket not in use are read and dropped.
    if (socket != active) {
        afterSocketCall();
        return;
    }
    if (chunk.isEmpty()) {
        // A refused datagram wakes this with nothing to read, and Qt drops
        // the socket without a signal.
        if (socket->state() != QAbstractSocket::ConnectedState && pendingLoss == Trouble::None) {
            // Over UDP that is the port refusing the datagram.
            const Trouble why = troubleOf(socket->error());
            // UDP always gives Refused here. TCP keeps the cause it knows, and Closed stands in
            // for None, which would read as no loss at all.
            pendingLoss = socket == udp || why == Trouble::None
                              ? (socket == udp ? Trouble::Refused : Trouble::Closed)
                              : why;
        }
        afterSocketCall();
        return;
    }
    if (stage == State::Probing) {
        timer.stop();
        stage = State::Up;
        machine.reset();
        machine.probed(chunk);
        failures = 0;
        ++sessions;
        loss = Trouble::None;
        // Emitted once the link is fully Up, since a slot may start an exchange straight away, as
        // the Sampler does.
        emit opened();
        return;
    }
    if (stage != State::Up)
        return;
    machine.bytes(chunk, now());
    afterMachine();
}

void Link::armTimer()
{
    const qint64 due = machine.deadline();
    // A negative deadline means nothing to wait for. Otherwise a deadline of 1500 at time 1200
    // gives 300 ms, and at 1520 gives 0, not a negative interval.
    if (due < 0)
        timer.stop();
    else
        timer.start(int(qMax<qint64>(0, due - now())));
}

// Has to follow whatever moves the machine on (begin, bytes, timeout), as it sends the next
// command and sets the next wait.
void Link::afterMachine()
{
    const QByteArray command = machine.takeSend();
    if (!command.isEmpty() && active && active->state() == QAbstractSocket::ConnectedState) {
        ++socketCalls;
        // What came since the last command was fed to the machine already.
        active->readAll();
        // Sent now, not on the loop's next turn.
        sendNow(active, active == tcp, command);
        --socketCalls;
    }
    if (machine.done()) {
        deliver();
        return;
    }
    // In this order, so that a loss seen while sending overrides the machine's deadline.
    armTimer();
    afterSocketCall();
}

void Link::deliver()
{
    timer.stop();
    const Delivery delivery = engine::deliver(machine, Trouble::None, now());
    if (delivery.down != Trouble::None) {
        shutSockets();
        stage = State::Down;
        loss = delivery.down;
        if (reconnect) {
            backingOff = true;
            timer.start(backoffMs(failures++));
        }
    } else {
        // The timer was stopped above, so a loss noted during the exchange needs scheduling again.
        afterSocketCall();
    }
    // A slot of replied() may delete the link, so no member is touched afterwards unless self
    // still holds.
    QPointer<Link> self(this);
    emit replied(delivery.reply);
    if (delivery.down != Trouble::None && self)
        emit lost(delivery.down);
}

void Link::drop(Trouble why)
{
    std::optional<Reply> ended;
    // The exchange is ended before the reset below, while the machine still holds what came of the
    // reply.
    if (busy()) {
        const Delivery delivery = engine::deliver(machine, why, now());
        if (delivery.ended)
            ended = delivery.reply;
    }
    timer.stop();
    shutSockets();
    machine.reset();
    stage = State::Down;
    loss = why;
    if (reconnect) {
        backingOff = true;
        timer.start(backoffMs(failures++));
    }
    QPointer<Link> self(this);
    if (ended)
        emit replied(*ended);
    if (self)
        emit lost(why);
}

} // namespace engine
