// SPDX-License-Identifier: MIT
#include "supplylink.h"

#include "link/exchange.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>

namespace PolvanePowerSupply_ns {

namespace {

// The panel's own waits for a connection and for the answer to the test command.
constexpr int connectWaitMs = 1000;
constexpr int probeWaitMs = 1000;

// Collects up to the first CR, with the answer wait bounding the whole
// collection rather than each portion, so a trickling peer cannot stretch it.
QByteArray lineWithin(QAbstractSocket *socket, int waitMs)
{
    QByteArray reply;
    QElapsedTimer elapsed;
    elapsed.start();
    // Each round waits only for what is left: with 50 ms allowed and a first portion after 30 ms,
    // the next wait is 20 ms at most. On a timeout the part received so far is returned, without
    // its CR.
    for (qint64 left = waitMs; left > 0; left = waitMs - elapsed.elapsed()) {
        if (!socket->waitForReadyRead(int(left)))
            break;
        reply += socket->readAll();
        if (reply.contains('\r'))
            break;
    }
    return reply;
}

} // namespace

/// The part of the link that lives on its thread and owns the sockets.
class LinkWorker : public QObject
{
public:
    // Keeps its own copy, so the link thread does not depend on the caller's object.
    explicit LinkWorker(const Settings &chosen) : settings(chosen) {}

    /// Creates the sockets and the retry timer on the link's thread, then connects.
    void begin();
    /// One exchange on the link's thread; SupplyLink::exchange says what it does.
    SupplyLink::Answer exchange(const QByteArray &command, SupplyLink::Collect collect);
    /// The reboot on the link's thread; SupplyLink::setModulePins says what it does.
    bool setModulePins(const QList<int> &values, QString *problem);

    // Written on the link thread and read from callers' threads, hence atomic, as is sessions.
    std::atomic<bool> up{false};
    // Goes up with each successful connection, so a caller that compares two values notices a
    // reconnection in between.
    std::atomic<int> sessions{0};
    // Guards reason, since a QString cannot be read while another thread assigns it.
    mutable QMutex reasonLock;
    QString reason;

private:
    void connectNow();
    void lose(const QString &why);
    void setReason(const QString &why);

    const Settings settings;
    QTcpSocket *tcp = nullptr;
    QUdpSocket *udp = nullptr;
    // Either tcp or udp once its probe has passed, otherwise null.
    QAbstractSocket *active = nullptr;
    QTimer *retry = nullptr;
    int failures = 0;
    // Counts Line exchanges in a row that brought not a single byte.
    int unanswered = 0;
    QElapsedTimer sinceReply;
};

void LinkWorker::begin()
{
    // Made here and not in the constructor, which runs on the caller's thread: sockets and timers
    // must be used on the thread they belong to.
    tcp = new QTcpSocket(this);
    udp = new QUdpSocket(this);
    retry = new QTimer(this);
    retry->setSingleShot(true);
    connect(retry, &QTimer::timeout, this, &LinkWorker::connectNow);
    // A TCP try that is aborted in connectNow() does not count as a loss, because active is set
    // only after the probe.
    connect(tcp, &QAbstractSocket::disconnected, this, [this] {
        if (active == tcp)
            lose(translated("the supply closed the connection"));
    });
    setReason(translated("connecting"));
    connectNow();
}

void LinkWorker::connectNow()
{
    // With Auto both are tried, TCP first. This blocks the link thread, but up is still false, so
    // exchange() turns callers away meanwhile.
    QList<QAbstractSocket *> tries;
    if (settings.protocol != Protocol::Udp)
        tries << tcp;
    if (settings.protocol != Protocol::Tcp)
        tries << udp;
    QStringList why;
    for (QAbstractSocket *socket : tries) {
        const QString transport = socket == tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
        socket->abort();
        socket->connectToHost(settings.host, settings.port);
        if (!socket->waitForConnected(connectWaitMs)) {
            why << transport + QLatin1Char(' ') + socket->errorString().toLower();
            socket->abort();
            continue;
        }
        // Connecting a UDP socket sends nothing to the peer, so only an answer proves that the
        // supply is there.
        if (devlink::probe(socket, probeWaitMs)) {
            active = socket;
            failures = 0;
            unanswered = 0;
            sinceReply.start();
            setReason({});
            // Counted before up is set, so a thread that sees the link up also sees the new
            // session number.
            ++sessions;
            up = true;
            return;
        }
        why << translated("no %1 answer to the test command").arg(transport);
        socket->abort();
    }
    setReason(why.join(QStringLiteral(", ")));
    // The count is passed before it is raised, so the first failure asks for the delay of 0. The
    // timer fires once and calls connectNow() again.
    retry->start(reconnectDelayMs(failures++));
}

void LinkWorker::lose(const QString &why)
{
    up = false;
    setReason(why);
    if (active)
        active->abort();
    active = nullptr;
    // Starting a timer that already runs restarts it, so there is never more than one retry
    // pending.
    retry->start(reconnectDelayMs(failures++));
}

void LinkWorker::setReason(const QString &why)
{
    QMutexLocker locker(&reasonLock);
    reason = why;
}

SupplyLink::Answer LinkWorker::exchange(const QByteArray &command, SupplyLink::Collect collect)
{
    // Checked again here because the link may drop between the caller's test of up and this queued
    // call.
    if (!active || active->state() != QAbstractSocket::ConnectedState)
        return {};
    QByteArray reply;
    if (collect == SupplyLink::Collect::Single) {
        reply = devlink::singleWaitReply(active, command, settings.answerWaitMs);
        return {true, reply};
    }
    // Drained before sending, so that a late answer to an earlier command is not taken for this
    // one's.
    devlink::drain(active);
    devlink::send(active, command);
    reply = lineWithin(active, settings.answerWaitMs);
    // Only readings count towards a loss: a supply may leave a plain command unanswered.
    if (!reply.isEmpty()) {
        // Any byte shows that the supply is alive, even if the line is unfinished.
        unanswered = 0;
        sinceReply.start();
    } else if (silenceMeansLost(++unanswered, sinceReply.elapsed())) {
        lose(translated("no answer for %1 ms").arg(sinceReply.elapsed()));
    }
    // An empty reply with true means sent but unanswered, unlike the default answer given when the
    // link is down.
    return {true, reply};
}

bool LinkWorker::setModulePins(const QList<int> &values, QString *problem)
{
    QTcpSocket control;
    control.connectToHost(settings.host, netconfig::controlPort);
    // Connected before the link is dropped, so an unreachable control port leaves a working link
    // untouched.
    if (!control.waitForConnected(connectWaitMs)) {
        *problem = translated("the module's control port %1 cannot be reached: %2")
                       .arg(netconfig::controlPort)
                       .arg(control.errorString().toLower());
        return false;
    }
    // Starts the retry timer, which cannot fire before this method returns to the thread's event
    // loop, so no reconnection interrupts the messages below.
    lose(translated("the supply is rebooting"));
    for (const int value : values) {
        for (const QByteArray &message : netconfig::pinMessages(value)) {
            devlink::drain(&control);
            devlink::send(&control, message);
            // The module's answer is not examined, as in the panel.
            control.waitForReadyRead(settings.answerWaitMs);
        }
    }
    control.close();
    // Says only that the messages went out, not that the module acted on them.
    return true;
}

SupplyLink::SupplyLink(const Settings &settings) : worker(new LinkWorker(settings))
{
    thread.setObjectName(QStringLiteral("link ") + settings.host);
    worker->moveToThread(&thread);
    // Deletes the worker on its own thread, and with it the sockets and the timer that are its
    // children.
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    // Queued, so the constructor returns at once; the link is down until the first connection
    // succeeds.
    QMetaObject::invokeMethod(
        worker, [this] { worker->begin(); }, Qt::QueuedConnection);
}

SupplyLink::~SupplyLink()
{
    // The thread must have ended before its QThread object is destroyed. A connection attempt in
    // progress is finished first, so this can take a while.
    thread.quit();
    thread.wait();
}

SupplyLink::Answer SupplyLink::exchange(const QByteArray &command, Collect collect)
{
    // Spares the caller from queueing behind a connection attempt while the link is down.
    if (!worker->up)
        return {};
    Answer answer;
    // The caller is blocked until the worker has finished, which keeps the captured references
    // valid. Calling this from the link thread itself would deadlock.
    QMetaObject::invokeMethod(
        worker, [&] { answer = worker->exchange(command, collect); }, Qt::BlockingQueuedConnection);
    return answer;
}

bool SupplyLink::reachable() const
{
    return worker->up;
}

int SupplyLink::session() const
{
    return worker->sessions;
}

QString SupplyLink::downReason() const
{
    QMutexLocker locker(&worker->reasonLock);
    return worker->reason;
}

bool SupplyLink::setModulePins(const QList<int> &values, QString *problem)
{
    bool done = false;
    // Does not test up, so a reboot can be asked for while the link is down; the call then waits
    // for any connection attempt in progress.
    QMetaObject::invokeMethod(
        worker, [&] { done = worker->setModulePins(values, problem); },
        Qt::BlockingQueuedConnection);
    return done;
}

} // namespace PolvanePowerSupply_ns
