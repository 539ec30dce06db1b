// SPDX-License-Identifier: MIT
#include "supplyworker.h"

#include "engine/handover.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <sys/socket.h>

namespace sim {

namespace {

// Plays the network side of a simulated supply: commands over TCP or UDP, pin messages on a
// control port and a dialogue on a setup port. What arrives is recorded, then carried out on state
// held by the worker, which the server reaches through core. For a command, process returns a
// Delivery, and readCommand or readDatagrams sends its pieces, using timers for delayed ones.
// Options, fault and model are used under core->mutex, which is not recursive, so a function that
// locks it must be called with it released. bindAll creates the sockets and timers; reboots and
// setup changes later reuse the same binding functions.
constexpr int physicsIntervalMs = 20;
// Keeps each datagram of a flood well below the largest UDP payload.
constexpr int datagramChunk = 8192;
// The trickle fault's pace when it names none.
constexpr int trickleDefaultMs = 20;

// The per-port flags and records in the worker are addressed by the enum's value, so the order of
// Port matters to them.
int index(Port port)
{
    return int(port);
}

// Ends a connection with a reset (RST) instead of an orderly close: what was
// written goes to the kernel first, then a zero linger makes the close abortive.
void resetConnection(QTcpSocket *socket)
{
    socket->flush();
    const qintptr descriptor = socket->socketDescriptor();
    // The descriptor is -1 once the socket is closed, and then there is nothing to set the option
    // on.
    if (descriptor >= 0) {
        // The first field switches lingering on, the second gives it zero seconds; together they
        // make the close send RST.
        const linger abortive{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }
    socket->abort();
}

} // namespace

SupplyWorker::SupplyWorker(const SupplyOptions &given)
    : options(given), model(given.password), garbage(given.garbageSeed)
{
    model.setStamping(given.stamping);
}

SupplyWorker::~SupplyWorker()
{
    // Ends the event loop and waits for the thread, so that it no longer runs when the members it
    // uses are destroyed.
    thread.quit();
    thread.wait();
}

void SupplyWorker::runOnThread(const std::function<void()> &fn)
{
    // Without a server or a running thread, fn is dropped without being run, and the caller gets
    // no sign of it.
    if (!server || !thread.isRunning())
        return;
    // A caller already on the thread, for example an observer called by record, runs fn directly
    // instead of handing it over to itself.
    if (QThread::currentThread() == &thread)
        fn();
    else
        engine::handover::call(server, fn);
}

void SupplyWorker::record(Port port, const QByteArray &item)
{
    {
        // The lock ends with this block, before the observer is called.
        std::lock_guard<std::mutex> lock(mutex);
        received[index(port)].append(item);
    }
    // Outside the state lock, so an observer may use the supply's functions.
    std::lock_guard<std::recursive_mutex> lock(observerMutex);
    if (observer)
        observer(port, item);
}

SupplyServer::SupplyServer(SupplyWorker *worker) : core(worker)
{
    // The clock behind holdUntilMs in process. It is not restarted by bindAll, so hold times stay
    // comparable after a rebind.
    uptime.start();
}

bool SupplyServer::bindAll()
{
    // Built on the first call and kept for later ones, so each signal is connected once however
    // often the ports are closed and reopened. Being created here and not in the constructor, the
    // objects belong to the thread that runs bindAll.
    if (!commandServer) {
        commandServer = new QTcpServer(this);
        connect(commandServer, &QTcpServer::newConnection, this, &SupplyServer::acceptCommand);
        udp = new QUdpSocket(this);
        connect(udp, &QUdpSocket::readyRead, this, &SupplyServer::readDatagrams);
        controlServer = new QTcpServer(this);
        connect(controlServer, &QTcpServer::newConnection, this, &SupplyServer::acceptControl);
        setupServer = new QTcpServer(this);
        connect(setupServer, &QTcpServer::newConnection, this, &SupplyServer::acceptSetup);
        physics = new QTimer(this);
        physics->setInterval(physicsIntervalMs);
        connect(physics, &QTimer::timeout, this, &SupplyServer::tick);
        rebootTimer = new QTimer(this);
        rebootTimer->setSingleShot(true);
        connect(rebootTimer, &QTimer::timeout, this, &SupplyServer::endReboot);
    }
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->error.clear();
        if (!isLoopbackAddress(core->options.address)) {
            core->error = QStringLiteral("%1 is not a loopback address (127.0.0.0/8)")
                              .arg(core->options.address);
            return false;
        }
    }
    // Must be set before the bindings are updated: with running false they would find no port
    // wanted and open nothing.
    running = true;
    // Stops at the first port that fails; unbindAll then closes those already open, so a failed
    // call leaves no port half served.
    if (!updateCommandBinding() || !updateModuleBinding(Port::Control) ||
        !updateModuleBinding(Port::Setup)) {
        const QString error = core->error;
        unbindAll();
        std::lock_guard<std::mutex> lock(core->mutex);
        core->error = error;
        return false;
    }
    // Started afresh here, so the first tick does not count the time the supply spent unbound.
    clock.start();
    physics->start();
    return true;
}

void SupplyServer::unbindAll()
{
    running = false;
    // No sockets or timers exist until bindAll has run once.
    if (!commandServer)
        return;
    physics->stop();
    rebootTimer->stop();
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // The timer that would end the reboot has just been stopped. Left set, this flag would
        // keep the command port closed after the next bindAll.
        core->rebooting = false;
    }
    // Each listener closes before its clients are dropped, so no new client can slip in between.
    for (QTcpServer *server : {commandServer, controlServer, setupServer}) {
        server->close();
        dropClients(server);
    }
    udp->close();
}

bool SupplyServer::listen(QTcpServer *server, quint16 port)
{
    QString address;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        address = core->options.address;
    }
    if (server->listen(QHostAddress(address), port))
        return true;
    std::lock_guard<std::mutex> lock(core->mutex);
    core->error = QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(address)
                      .arg(port)
                      .arg(server->errorString());
    return false;
}

// Brings the command sockets in line with the options and flags, closing what is no longer wanted
// before opening what is. It can be called repeatedly: a socket already open is left alone, so a
// new address or port takes effect only after unbindAll.
bool SupplyServer::updateCommandBinding()
{
    QString address;
    quint16 port = 0;
    bool wanted = false;
    Transport transport = Transport::Tcp;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        address = core->options.address;
        port = core->options.commandPort;
        transport = core->options.transport;
        // The command port is open while the server runs, unless it is refused or the supply is
        // rebooting.
        wanted = running && !core->refused[index(Port::Command)] && !core->rebooting;
    }
    const bool tcp = wanted && transport == Transport::Tcp;
    const bool datagrams = wanted && transport == Transport::Udp;
    if (!tcp && commandServer->isListening())
        commandServer->close();
    // Tests the transport and not tcp: a refused port stops listening but keeps its present
    // connections, while a change to UDP ends them.
    if (transport != Transport::Tcp)
        dropCommandClients();
    if (!datagrams && udp->state() != QAbstractSocket::UnconnectedState)
        udp->close();
    if (tcp && !commandServer->isListening() && !listen(commandServer, port))
        return false;
    // DontShareAddress keeps other sockets from binding the same address and port, so datagrams
    // are not split between two receivers.
    if (datagrams && udp->state() != QAbstractSocket::BoundState &&
        !udp->bind(QHostAddress(address), port, QAbstractSocket::DontShareAddress)) {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->error = QStringLiteral("cannot bind UDP %1:%2: %3")
                          .arg(address)
                          .arg(port)
                          .arg(udp->errorString());
        return false;
    }
    return true;
}

// Does for the control or setup port what updateCommandBinding does for the command port, but
// takes no notice of a reboot: both stay reachable during the downtime. Closing the listener
// leaves accepted clients connected.
bool SupplyServer::updateModuleBinding(Port port)
{
    QTcpServer *server = port == Port::Control ? controlServer : setupServer;
    quint16 number = 0;
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        number = port == Port::Control ? core->options.controlPort : core->options.setupPort;
        wanted = running && !core->refused[index(port)];
    }
    if (!wanted && server->isListening())
        server->close();
    if (wanted && !server->isListening())
        return listen(server, number);
    return true;
}

// Finds the clients as children of the server, since QTcpServer makes itself the parent of the
// sockets it hands out.
void SupplyServer::dropClients(QTcpServer *server)
{
    // Aborting emits disconnected at once, which edits the bookkeeping, so walk a copy.
    const QList<QTcpSocket *> clients = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *client : clients) {
        // A last answer, such as the setup port's confirmation, still goes out.
        client->flush();
        // The disconnected handlers run inside this call and free the socket with deleteLater, so
        // the pointers in the list stay valid throughout the loop.
        client->abort();
    }
}

void SupplyServer::dropCommandClients()
{
    dropClients(commandServer);
}

void SupplyServer::acceptCommand()
{
    while (QTcpSocket *socket = commandServer->nextPendingConnection()) {
        // Each portion of a reply leaves when it is written, as from the module.
        // Otherwise the stack holds a split reply's second portion until the
        // client's delayed acknowledgement of the first (about 40 ms), which
        // can outlast the panel's answer wait between portions.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readCommand(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            pendingInput.remove(socket);
            socket->deleteLater();
        });
        // A client may have written before the connection was handed out.
        if (socket->bytesAvailable() > 0)
            readCommand(socket);
    }
}

// Cuts the byte stream into lines ending in LF and answers each in turn. If "MRI", CR, LF and "MR"
// arrive together, the first line is answered and "MR" waits in pendingInput for the next read.
void SupplyServer::readCommand(QTcpSocket *socket)
{
    // A connection about to be dropped reads nothing more: what comes is lost.
    if (socket->property("dropping").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray input = pendingInput.take(socket) + socket->readAll();
    int end = 0;
    while (socket->state() == QAbstractSocket::ConnectedState && (end = input.indexOf('\n')) >= 0) {
        const QByteArray item = input.left(end + 1);
        input.remove(0, end + 1);
        const Delivery delivery = process(item);
        const bool dropAfter = delivery.dropAfter;
        const bool reset = delivery.reset;
        int delay = 0;
        for (const Portion &portion : delivery.portions) {
            // Each delay counts from the piece before, so the sum is the time from now: delays of
            // 0, 50 and 30 send at 0, 50 and 80 ms. The socket is the timer's context, so a
            // pending piece is discarded with it.
            delay += portion.delayMs;
            if (delay == 0) {
                socket->write(portion.bytes);
            } else {
                // Precise, so answers held back to the same moment keep their order.
                QTimer::singleShot(delay, Qt::PreciseTimer, socket,
                                   [socket, bytes = portion.bytes]() { socket->write(bytes); });
            }
        }
        // Looked at after a command has been processed, so a connection that has sent no complete
        // line gets neither stream nor trickle.
        bool stream = false;
        int trickleMs = 0;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            stream = core->fault == Fault::Stream || core->fault == Fault::StreamOnly;
            if (core->fault == Fault::Trickle)
                trickleMs = core->faultParameter > 0 ? core->faultParameter : trickleDefaultMs;
        }
        if (stream)
            startStream(socket);
        if (trickleMs > 0)
            startTrickle(socket, trickleMs);
        if (dropAfter) {
            // The drop is counted from the last piece: pieces ending at 80 ms and a dropAfterMs of
            // 20 close the connection at 100 ms.
            delay += delivery.dropAfterMs;
            // Makes readCommand discard later input during the wait. Lines still in input are lost
            // too, since the return below skips storing them.
            socket->setProperty("dropping", true);
            const auto close = [socket, reset]() {
                if (reset)
                    resetConnection(socket);
                else
                    socket->disconnectFromHost(); // sends what is written before it closes
            };
            if (delay == 0)
                close();
            else
                QTimer::singleShot(delay, Qt::PreciseTimer, socket, close);
            return;
        }
    }
    // A closed socket has already had its entry removed by the disconnected handler; storing input
    // now would leave an entry under a pointer soon to be deleted.
    if (socket->state() == QAbstractSocket::ConnectedState)
        pendingInput.insert(socket, input);
}

void SupplyServer::startStream(QTcpSocket *socket)
{
    // The named child timer doubles as the mark that this connection is already streaming, so
    // further commands do not start a second stream.
    if (socket->findChild<QTimer *>(QStringLiteral("stream")))
        return;
    auto *timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("stream"));
    connect(timer, &QTimer::timeout, socket, [this, socket, timer]() {
        {
            // A supply that behaves again stops streaming.
            std::lock_guard<std::mutex> lock(core->mutex);
            if (core->fault != Fault::Stream && core->fault != Fault::StreamOnly) {
                // Deferred, because the timer must not be destroyed while its own signal is being
                // handled.
                timer->deleteLater();
                return;
            }
        }
        // Only as fast as the peer takes it, so the simulator's memory stays flat.
        if (socket->bytesToWrite() < 64 * 1024)
            socket->write(QByteArray(16 * 1024, 'S'));
    });
    // An interval of zero fires on every pass of the event loop, once waiting events are handled.
    // With the limit above, less than 80 KiB is ever queued by the stream.
    timer->start(0);
}

void SupplyServer::startTrickle(QTcpSocket *socket, int intervalMs)
{
    // One trickle per connection, marked by the timer's name as in startStream; a later command
    // does not change the pace of a running one.
    if (socket->findChild<QTimer *>(QStringLiteral("trickle")))
        return;
    auto *timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("trickle"));
    connect(timer, &QTimer::timeout, socket, [this, socket, timer]() {
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            if (core->fault != Fault::Trickle) {
                timer->deleteLater();
                return;
            }
        }
        // A line that begins and never ends: bytes keep coming, a CR never does.
        socket->write("T");
    });
    // One byte goes out per interval, so the default of 20 ms gives about 50 bytes a second.
    timer->start(intervalMs);
}

void SupplyServer::readDatagrams()
{
    while (udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp->receiveDatagram();
        if (!datagram.isValid())
            continue;
        // A datagram is taken as one whole command, with or without a line end. Only the portions
        // are used, since there is no connection to drop.
        const QList<Portion> portions = process(datagram.data()).portions;
        const QHostAddress sender = datagram.senderAddress();
        const quint16 senderPort = quint16(datagram.senderPort());
        int delay = 0;
        for (const Portion &portion : portions) {
            delay += portion.delayMs;
            // Captures copies of the sender and bytes, as a delayed send outlives this loop. A
            // portion of 20000 bytes leaves as datagrams of 8192, 8192 and 3616 bytes.
            const auto send = [this, sender, senderPort, bytes = portion.bytes]() {
                for (int at = 0; at < bytes.size(); at += datagramChunk)
                    udp->writeDatagram(bytes.mid(at, datagramChunk), sender, senderPort);
            };
            if (delay == 0)
                send();
            else
                QTimer::singleShot(delay, Qt::PreciseTimer, udp, send);
        }
    }
}

// Records the command, lets the model carry it out, then applies the active fault and any one-time
// hold to the reply. The result says what to send and when; sending is left to the caller. An
// empty Delivery means no answer.
Delivery SupplyServer::process(const QByteArray &item)
{
    // Comes before the lock because record takes the same mutex. A silent port therefore still
    // records the command, though the model neither carries it out nor counts it.
    core->record(Port::Command, item);
    const qint64 receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->silent[index(Port::Command)])
        return {};
    // The command takes effect even when a test has replaced its answer.
    qint64 sequence = 0;
    QByteArray reply = core->model.answer(item, &sequence);
    const auto replaced = core->replies.constFind(commandKeyword(item));
    if (replaced != core->replies.constEnd())
        reply = replaced.value();
    // Kept for the sent record before a fault changes the reply, so both the intended answer and
    // the bytes on the wire can be compared.
    const QByteArray composed = reply;
    Fault fault = core->fault;
    int parameter = core->faultParameter;
    const qint64 now = uptime.elapsed();
    // Turns into a plain delay for this reply and clears itself. With a parameter of 300 at time
    // 1000, answers are held until 1300.
    if (fault == Fault::DelayedOnce) {
        fault = Fault::Delayed;
        core->fault = Fault::None;
        core->holdUntilMs = now + parameter;
    } else if (now < core->holdUntilMs && (fault == Fault::None || fault == Fault::Delayed)) {
        // A supply answers in order: what follows a late answer comes after it,
        // a millisecond later, so that clock rounding cannot put it ahead.
        const bool late = fault == Fault::Delayed;
        // With a hold until 1300, a command at 1100 and no fault gets 1300 - 1100 + 1 = 201 ms and
        // is due at 1301. Under Delayed the longer of this and the fault's own delay counts, and
        // the hold moves along with it.
        parameter = qMax(late ? parameter : 0, int(core->holdUntilMs - now) + 1);
        fault = Fault::Delayed;
        if (late)
            core->holdUntilMs = now + parameter;
    } else if (fault == Fault::Delayed) {
        // Also once the lateness ends: the answers still on their way come first.
        core->holdUntilMs = now + qMax(0, parameter);
    } else if (fault == Fault::RandomDelay) {
        fault = Fault::Delayed;
        // bounded excludes its upper limit, so a parameter of 100 gives 50 plus 0 to 100, that is
        // 50 to 150 ms. The hold is not moved, so these answers may overtake one another.
        parameter = parameter / 2 + int(core->random.bounded(quint32(qMax(1, parameter + 1))));
    } else if (fault == Fault::RandomUpTo) {
        // Never ahead of the answer before it, as a supply answers in order.
        const qint64 drawn = now + qint64(core->random.bounded(quint32(qMax(0, parameter) + 1)));
        // At time 1000 with a hold until 1080, a draw of 1030 becomes 1081 and the delay 81 ms.
        // Once the hold has passed, the draw stands as it is.
        const qint64 at = qMax(drawn, core->holdUntilMs + (core->holdUntilMs > now ? 1 : 0));
        core->holdUntilMs = at;
        parameter = int(at - now);
    } else if (fault == Fault::StaleAfterLf || fault == Fault::StaleInstead) {
        // A replaced answer for the other reading is used here as well; otherwise readingReply
        // supplies one without counting a request, so the other keyword's sequence is undisturbed.
        const QByteArray other = otherReading(commandKeyword(item));
        const auto otherReplaced = core->replies.constFind(other);
        const QByteArray otherReply = otherReplaced != core->replies.constEnd()
                                          ? otherReplaced.value()
                                          : core->model.readingReply(other);
        reply = staleReply(reply, otherReply, fault);
    } else if (fault == Fault::UnansweredMon && commandKeyword(item) == "MON") {
        reply.clear();
    }
    Delivery delivery = planDelivery(reply, fault, parameter, &core->garbage);
    // The reply to MST still goes out as planned; the connection then closes after parameter
    // milliseconds, or at once for zero or less.
    if (fault == Fault::CloseAfterStatus && commandKeyword(item) == "MST") {
        delivery.dropAfter = true;
        delivery.dropAfterMs = qMax(0, parameter);
    }
    // Looked up by the exact bytes received, line end included. Taking the entry uses it up, even
    // when there turns out to be no reply to hold.
    const int heldOnce = core->delayedOnce.take(item);
    const bool inOrder = core->delayedInOrder.remove(item);
    if (!delivery.portions.isEmpty() && heldOnce > 0) {
        // Later pieces count from the one before, so delaying the first shifts the whole reply.
        delivery.portions.first().delayMs += heldOnce;
        // The answers to later commands come after it, as a supply answers in order.
        if (inOrder)
            core->holdUntilMs = qMax(core->holdUntilMs, now + delivery.portions.first().delayMs);
    }
    SentReply sent;
    sent.sequence = sequence;
    sent.command = item;
    sent.reply = composed;
    sent.receivedAtMs = receivedAtMs;
    // The wire bytes are all pieces joined, and delayMs is the time until the last of them leaves.
    for (const Portion &portion : delivery.portions) {
        sent.wire += portion.bytes;
        sent.delayMs += portion.delayMs;
    }
    core->sent[commandKeyword(item)].append(sent);
    return delivery;
}

void SupplyServer::acceptControl()
{
    while (QTcpSocket *socket = controlServer->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readControl(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            pendingInput.remove(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readControl(socket);
    }
}

void SupplyServer::readControl(QTcpSocket *socket)
{
    QByteArray input = pendingInput.take(socket) + socket->readAll();
    bool restart = false;
    // Messages have a fixed size and no separator, so a read may bring several or part of one; the
    // remainder waits in pendingInput.
    while (input.size() >= pinMessageSize) {
        const QByteArray message = input.left(pinMessageSize);
        input.remove(0, pinMessageSize);
        core->record(Port::Control, message);
        bool answer = false;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            answer = !core->silent[index(Port::Control)];
            // apply stands to the left of the "or" so that it runs for each message, even after an
            // earlier one has asked for a restart. A silent port applies messages too and just
            // omits the echo.
            restart = core->pins.apply(message) || restart;
        }
        // The module acknowledges a message by echoing it.
        if (answer)
            socket->write(message);
    }
    pendingInput.insert(socket, input);
    // After the loop, so several restart requests in one read cause one reboot, and the echoes are
    // written first.
    if (restart)
        reboot();
}

void SupplyServer::reboot()
{
    int downtime = 0;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Set before updateCommandBinding runs, which closes the command socket because of it.
        core->rebooting = true;
        ++core->rebootCount;
        core->model.restart();
        downtime = core->options.rebootDowntimeMs;
    }
    // Needed separately, since updateCommandBinding leaves TCP connections in place while TCP is
    // the transport.
    dropCommandClients();
    updateCommandBinding();
    // Starting a running timer begins it anew, so a restart during the downtime extends it from
    // that moment.
    rebootTimer->start(qMax(0, downtime));
}

void SupplyServer::endReboot()
{
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Cleared first, as updateCommandBinding keeps the port closed while it is set.
        core->rebooting = false;
    }
    if (!updateCommandBinding())
        qWarning("simulated supply: %s", qPrintable(core->error));
}

void SupplyServer::acceptSetup()
{
    while (QTcpSocket *socket = setupServer->nextPendingConnection()) {
        // Each connection has its own dialogue, created before any input is read, because
        // readSetup ignores a socket without one.
        dialogues.emplace(socket, SetupDialogue());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { readSetup(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            dialogues.erase(socket);
            socket->deleteLater();
        });
        bool silent = false;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            silent = core->silent[index(Port::Setup)];
        }
        if (!silent)
            socket->write(SetupDialogue::greeting());
        if (socket->bytesAvailable() > 0)
            readSetup(socket);
    }
}

void SupplyServer::readSetup(QTcpSocket *socket)
{
    const auto found = dialogues.find(socket);
    if (found == dialogues.end())
        return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    core->record(Port::Setup, chunk);
    SetupDialogue &dialogue = found->second;
    // The dialogue advances on a silent port too: its answers are withheld, but a save still
    // counts and is applied.
    const QByteArray answer = dialogue.feed(chunk);
    const std::optional<SetupChange> saved = dialogue.takeSaved();
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        silent = core->silent[index(Port::Setup)];
        if (saved)
            ++core->setupSaves;
    }
    if (!silent && !answer.isEmpty())
        socket->write(answer);
    // Applied from the event loop, since a new address closes this very socket.
    if (saved)
        QTimer::singleShot(0, this, [this, change = *saved]() { applySetup(change); });
}

void SupplyServer::applySetup(const SetupChange &change)
{
    // The ports may have been closed between the save and this deferred call; nothing is reopened
    // then.
    if (!running)
        return;
    QString oldAddress;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Stored before any rebind, so bindAll below already opens the new transport. It stays in
        // force even if the address is refused or rolled back.
        if (change.transport)
            core->options.transport = *change.transport;
        oldAddress = core->options.address;
    }
    const bool move = !change.address.isEmpty() && change.address != oldAddress;
    if (move && !isLoopbackAddress(change.address)) {
        // Refused on purpose: the simulator never listens outside loopback.
        qWarning("simulated supply: address %s from the setup port ignored, not loopback",
                 qPrintable(change.address));
    } else if (move) {
        // Listeners that are already open are left alone by bindAll, so the old address has to be
        // released first.
        unbindAll();
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->options.address = change.address;
        }
        if (!bindAll()) {
            const QString error = core->error;
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                core->options.address = oldAddress;
            }
            // Returns to the old address. This call clears core->error, so the reason the move
            // failed is put back afterwards.
            bindAll();
            std::lock_guard<std::mutex> lock(core->mutex);
            core->error = error;
            qWarning("simulated supply: %s", qPrintable(error));
        }
        return;
    }
    // Reached when the address is unchanged or was refused; a new transport still has to take
    // effect.
    if (!updateCommandBinding())
        qWarning("simulated supply: %s", qPrintable(core->error));
}

void SupplyServer::tick()
{
    // Uses the time really elapsed and not the nominal interval, so a late timer does not slow
    // ramps: 25 ms since the last tick gives a step of 0.025 s.
    const double seconds = clock.restart() / 1000.0;
    std::lock_guard<std::mutex> lock(core->mutex);
    core->model.step(seconds);
}

} // namespace sim
