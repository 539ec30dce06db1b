// SPDX-License-Identifier: MIT
#include "link/exchange.h"

#include "engine/exchangemachine.h"

#include "protocol/commands.h"
#include "protocol/replyfields.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace panel {

namespace {

// One socket's link between exchanges: the machine that decides them and its
// clock. It lives as a child of the socket and starts afresh each time the
// socket connects.
class LinkState : public QObject
{
    Q_OBJECT
public:
    explicit LinkState(QAbstractSocket *socket) : QObject(socket)
    {
        setObjectName(QStringLiteral("link-state"));
        clock.start();
        // The panel's handlers parse whatever followed a reply's CR.
        machine.setWholeReadsKept(true);
        // They read a reading only from its whole line, however it is cut up on the way.
        machine.setReadingLinesAwaited(true);
        connect(socket, &QAbstractSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState state) {
                    if (state == QAbstractSocket::ConnectedState) {
                        machine.reset();
                        lastByteAt = now();
                        lastLineAt = now();
                        askedAt = -1;
                        strayReplies = 0;
                    }
                });
    }

    qint64 now() const { return clock.elapsed(); }

    /// Bytes from the supply, handed to the machine.
    void feed(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return;
        heard();
        if (heardThisExchange.size() < protocol::replyLimit)
            heardThisExchange += bytes.left(protocol::replyLimit - heardThisExchange.size());
        machine.bytes(bytes, now());
    }
    void heard()
    {
        lastByteAt = now();
        askedAt = -1;
    }
    /// A command went out whose answer is relied on.
    void asked()
    {
        if (askedAt < 0)
            askedAt = now();
    }
    /// When the link counts as silent if nothing comes meanwhile; -1 while nothing is asked.
    qint64 silentAt() const
    {
        return protocol::silentLinkAt(lastByteAt, askedAt, machine.answerWait());
    }
    /// An exchange ended with this reply.
    void ended(const engine::Reply &reply, const QByteArray &command)
    {
        // Lines that name no command are unreadable, not another command's.
        bool otherCommands = false;
        if (reply.trouble == engine::Trouble::StaleKeys) {
            for (const QByteArray &line : heardThisExchange.split('\r'))
                otherCommands = otherCommands || protocol::isStaleReply(line, command);
        }
        heardThisExchange.clear();
        strayReplies = otherCommands ? strayReplies + 1 : 0;
        if (reply.complete)
            lastLineAt = now();
    }
    /// Replies keep naming other commands: a few exchanges in a row, or one
    /// when no line of the link's own has come for as long as silence takes.
    bool givenUpAsStale() const
    {
        return strayReplies >= protocol::unansweredRepliesToGiveUp ||
               (strayReplies > 0 && now() - lastLineAt >= protocol::silentLinkMs);
    }

    engine::ExchangeMachine machine;
    QElapsedTimer clock;
    qint64 lastByteAt = 0;
    // The end of the last exchange whose reply line came whole.
    qint64 lastLineAt = 0;
    qint64 askedAt = -1;
    // Exchanges in a row whose only lines named other commands.
    int strayReplies = 0;
    // What came during the present exchange, for the commands its lines name.
    QByteArray heardThisExchange;
};

// Exchanges under way on any link; while one runs, nothing else may drive a link.
int exchangesRunning = 0;

struct Running {
    Running() { ++exchangesRunning; }
    ~Running() { --exchangesRunning; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
};

// Waits up to ms for the socket to bring data or change state, handling the
// window's events meanwhile; true when data is there to read.
bool waitHandlingEvents(QAbstractSocket *socket, int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    timer.start(ms);
    if (socket->bytesAvailable() <= 0)
        loop.exec();
    return socket->bytesAvailable() > 0 || socket->waitForReadyRead(0);
}

LinkState &stateOf(QAbstractSocket *socket)
{
    auto *state =
        socket->findChild<LinkState *>(QStringLiteral("link-state"), Qt::FindDirectChildrenOnly);
    return state ? *state : *new LinkState(socket);
}

bool connected(const QAbstractSocket *socket)
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

// Hands everything the socket has pending to take, for at most boundMs while
// the peer keeps sending.
void readPending(QAbstractSocket *socket, int boundMs,
                 const std::function<void(const QByteArray &)> &take)
{
    QElapsedTimer timer;
    timer.start();
    take(socket->readAll());
    // Data that reached the host while no event was handled is not in Qt's
    // buffer yet; a zero wait pulls it in.
    while (connected(socket) && timer.elapsed() < boundMs && socket->waitForReadyRead(0))
        take(socket->readAll());
}

// An exchange's reply, and whether the link's close ended it.
struct Outcome {
    engine::Reply reply;
    bool cut = false;
};

// Drives the exchange the machine began until it is done: writes what the
// machine gives, blocks on the socket until its deadline, and feeds it the
// bytes, the end of the wait or the close.
Outcome readSocketReply(QAbstractSocket *socket, LinkState &state, const QByteArray &command,
                        const Pacing &pacing)
{
    engine::ExchangeMachine &machine = state.machine;
    Outcome outcome;
    const auto close = [&] {
        machine.closed(state.now());
        outcome.cut = true;
    };
    while (!machine.done()) {
        const QByteArray out = machine.takeSend();
        if (!out.isEmpty()) {
            // A keyed check the machine sends first is not paced.
            const bool paced = out == command && pacing.aroundSendMs > 0;
            if (paced)
                pause(pacing.aroundSendMs);
            if (machine.kind() != engine::Kind::Command)
                state.asked();
            send(socket, out, !paced);
            if (paced) {
                // The command leaves with the flush, after the second pause.
                pause(pacing.aroundSendMs);
                socket->flush();
                machine.restartWaits(state.now());
            }
        }
        if (!connected(socket)) {
            close();
            continue;
        }
        // A link judged silent by the clock waits no longer; it is closed next.
        const qint64 silentAt = state.silentAt();
        if (silentAt >= 0 && silentAt <= state.now()) {
            close();
            continue;
        }
        if (machine.deadline() < 0) {
            // An exchange always waits for something until it is done.
            close();
            if (!machine.done())
                return outcome;
            continue;
        }
        qint64 left = machine.deadline() - state.now();
        if (silentAt >= 0)
            left = qMin(left, silentAt - state.now());
        if (left <= 0) {
            if (machine.deadline() <= state.now())
                machine.timeout(state.now());
            continue;
        }
        const bool own = machine.phase() == engine::ExchangeMachine::Phase::Collecting &&
                         machine.command() == command;
        // The command's own waits block, as the handler's exchange does; the
        // wait for an earlier line come late and the keyed check are the
        // link's own, and the window stays live through them.
        if (!own) {
            if (waitHandlingEvents(socket, int(left))) {
                const QByteArray chunk = socket->readAll();
                // A refused datagram wakes the wait with nothing to read.
                if (chunk.isEmpty())
                    QThread::msleep(1);
                state.feed(chunk);
            } else if (!connected(socket)) {
                close();
            } else {
                // A loop told to quit, as the application's are at its end,
                // returns at once: the deadline is looked at again shortly.
                QThread::msleep(1);
            }
            continue;
        }
        if (socket->waitForReadyRead(int(left))) {
            const QByteArray chunk = socket->readAll();
            if (chunk.isEmpty()) {
                // A refused datagram wakes the wait with nothing to read.
                if (!connected(socket))
                    close();
                else
                    QThread::msleep(1);
                continue;
            }
            state.feed(chunk);
            if (own && pacing.onData)
                pacing.onData();
        } else if (!connected(socket) || socket->error() != QAbstractSocket::SocketTimeoutError) {
            close();
            continue;
        }
        if (own && pacing.afterWaitMs > 0)
            pause(pacing.afterWaitMs);
    }
    outcome.reply = machine.takeReply();
    state.ended(outcome.reply, command);
    return outcome;
}

Outcome exchange(QAbstractSocket *socket, const QByteArray &command, engine::Kind kind, int waitMs,
                 const Pacing &pacing = {})
{
    if (!connected(socket) || exchangesRunning > 0)
        return {};
    const Running running;
    LinkState &state = stateOf(socket);
    state.machine.setAnswerWait(waitMs);
    // What came since the last exchange, late lines included, is the machine's to throw away.
    readPending(socket, waitMs, [&state](const QByteArray &bytes) { state.feed(bytes); });
    state.heardThisExchange.clear();
    if (!state.machine.begin(command, kind, state.now()))
        return {};
    return readSocketReply(socket, state, command, pacing);
}

} // namespace

void drain(QAbstractSocket *socket, int boundMs)
{
    readPending(socket, boundMs, [](const QByteArray &) {});
}

void send(QAbstractSocket *socket, const QByteArray &command, bool flush)
{
    socket->write(command);
    if (flush)
        socket->flush();
}

QByteArray collectedReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    const Outcome outcome = exchange(socket, command, engine::Kind::Reading, waitMs);
    // The first part of a line whose end the close took away may read as
    // another number altogether ("#MRI:1" of "#MRI:116.125").
    return outcome.cut ? QByteArray() : outcome.reply.bytes;
}

QString collectedText(QAbstractSocket *socket, const char *command, int waitMs)
{
    return protocol::latin1UpToNul(collectedReply(socket, QByteArray(command), waitMs));
}

QByteArray singleWaitReply(QAbstractSocket *socket, const QByteArray &command, int waitMs)
{
    return exchange(socket, command, engine::Kind::Command, waitMs).reply.bytes;
}

bool probe(QAbstractSocket *socket, int waitMs)
{
    LinkState &state = stateOf(socket);
    // The trace names the link by the peer it reaches.
    state.machine.traceAs(socket->peerName() + QLatin1Char(':') +
                          QString::number(socket->peerPort()));
    drain(socket);
    state.asked();
    send(socket, state.machine.probe());
    // A refused datagram also wakes the wait, with an error and no data.
    if (!socket->waitForReadyRead(waitMs) || socket->bytesAvailable() <= 0)
        return false;
    // Not examined: the machine waits for the rest of a line cut short and
    // throws it away before the next command.
    state.heard();
    state.machine.probed(socket->readAll());
    return true;
}

QString retryCollect(QAbstractSocket *socket, const QByteArray &command, int waitMs,
                     const Pacing &pacing)
{
    const Outcome outcome = exchange(socket, command, engine::Kind::Unkeyed, waitMs, pacing);
    // A reply that may be an earlier command's overdue line is no answer.
    if (outcome.cut || !outcome.reply.trusted)
        return QString();
    // Decoded once, so a character split between two reads stays whole.
    return protocol::utf8UpToNul(outcome.reply.bytes);
}

bool exchangeRunning()
{
    return exchangesRunning > 0;
}

engine::Trouble linkLoss(QAbstractSocket *socket)
{
    if (exchangesRunning > 0)
        return engine::Trouble::None;
    LinkState &state = stateOf(socket);
    const engine::Trouble loss = state.machine.lossVerdict();
    if (loss != engine::Trouble::None)
        return loss;
    if (state.givenUpAsStale())
        return engine::Trouble::StaleKeys;
    if (!connected(socket))
        return engine::Trouble::None;
    // A reply that reached the host since the last exchange is a sign of life.
    readPending(socket, state.machine.answerWait(),
                [&state](const QByteArray &bytes) { state.feed(bytes); });
    const qint64 silentAt = state.silentAt();
    return silentAt >= 0 && silentAt <= state.now() ? engine::Trouble::NoAnswer
                                                    : engine::Trouble::None;
}

qint64 silenceMs(QAbstractSocket *socket)
{
    const LinkState &state = stateOf(socket);
    return state.now() - state.lastByteAt;
}

qint64 verdictDueMs(QAbstractSocket *socket)
{
    const LinkState &state = stateOf(socket);
    const qint64 silentAt = state.silentAt();
    return silentAt < 0 ? -1 : qMax<qint64>(0, silentAt - state.now());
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

} // namespace panel

#include "exchange.moc"
