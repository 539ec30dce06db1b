// SPDX-License-Identifier: MIT
#include "sampler.h"

#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

namespace cli {

namespace {

// The panel's bounds for opening the link and for collecting one reply.
constexpr int tcpConnectMs = 3000;
constexpr int probeMs = 1000;
constexpr int replyWaits = 20;

constexpr int sampleLength = supply::readingCount;

} // namespace

Sampler::Sampler(const QString &host, quint16 commandPort, Transport linkTransport,
                 int answerWaitMs, QObject *parent)
    : QObject(parent), address(host), port(commandPort), transport(linkTransport),
      waitMs(answerWaitMs)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &Sampler::onTimeout);
}

bool Sampler::start()
{
    if (running)
        return false;
    running = true;
    anyReply = false;
    exchange = 0;
    sample = Snapshot();
    sample.host = address;
    sample.time = QDateTime::currentDateTimeUtc();
    if (stage == Stage::Ready)
        nextExchange();
    else
        connectLink();
    return true;
}

void Sampler::connectLink()
{
    if (transport == Transport::Udp)
        connectUdp();
    else
        connectTcp();
}

void Sampler::connectTcp()
{
    dropSocket();
    auto *tcp = new QTcpSocket(this);
    socket = tcp;
    resetLink();
    stage = Stage::ConnectingTcp;
    connect(tcp, &QTcpSocket::connected, this, &Sampler::probe);
    connect(tcp, &QAbstractSocket::errorOccurred, this, [this, tcp]() {
        if (socket == tcp && stage == Stage::ConnectingTcp) {
            timer.stop();
            transport == Transport::Auto ? connectUdp() : linkFailed();
        }
    });
    connect(tcp, &QAbstractSocket::disconnected, this, [this, tcp]() {
        if (socket != tcp || stage != Stage::Ready)
            return;
        // The peer went away: what is left of this sample is missed, and the
        // next sample connects again.
        stage = Stage::Down;
        if (running) {
            timer.stop();
            finish(anyReply);
        }
    });
    connect(tcp, &QIODevice::readyRead, this, &Sampler::onReadyRead);
    tcp->connectToHost(QHostAddress(address), port, QIODevice::ReadWrite);
    timer.start(tcpConnectMs);
}

void Sampler::connectUdp()
{
    dropSocket();
    auto *udp = new QUdpSocket(this);
    socket = udp;
    resetLink();
    connect(udp, &QIODevice::readyRead, this, &Sampler::onReadyRead);
    udp->connectToHost(QHostAddress(address), port, QIODevice::ReadWrite);
    probe();
}

void Sampler::resetLink()
{
    health = devlink::LinkHealth();
    sinceByte.start();
    drained = 0;
}

void Sampler::probe()
{
    timer.stop();
    stage = Stage::Probing;
    discard(socket->readAll());
    reply = devlink::ReplyCollector(devlink::test);
    socket->write(devlink::test);
    socket->flush();
    timer.start(probeMs);
}

void Sampler::linkFailed()
{
    dropSocket();
    finish(anyReply);
}

void Sampler::nextExchange()
{
    if (exchange >= sampleLength) {
        finish(anyReply);
        return;
    }
    if (health.verdict(sinceByte.elapsed()) != devlink::LinkVerdict::Healthy) {
        // As the panel closes such a link; this sample goes on on a new one.
        connectLink();
        return;
    }
    if (health.lateLineDue()) {
        // The line an earlier exchange gave up on may still come; it must not
        // become this command's reply.
        awaitingLateLine = true;
        timer.start(devlink::lateLineBoundMs);
        return;
    }
    send();
}

void Sampler::send()
{
    awaitingLateLine = false;
    // Whatever came since the last command is thrown away; more than one
    // reply's worth of it is a peer that floods the link.
    discard(socket->readAll());
    if (drained > devlink::replyLimit)
        health.flood();
    drained = 0;
    const char *command = supply::readingRows()[exchange].command;
    reply = devlink::ReplyCollector(command);
    socket->write(command);
    // Sent now, not on the event loop's next turn, as the panel's exchange flushes.
    socket->flush();
    exchangeClock.start();
    timer.start(replyWaits * waitMs);
}

void Sampler::onReadyRead()
{
    if (!socket)
        return;
    const QByteArray chunk = socket->readAll();
    // A refused datagram wakes this too, with nothing to read.
    if (chunk.isEmpty())
        return;
    if (stage == Stage::Probing) {
        hear();
        reply.add(chunk);
        timer.stop();
        stage = Stage::Ready;
        // The rest of a test reply cut short is the first exchange's late line.
        health.finish(reply.complete());
        nextExchange();
        return;
    }
    if (stage != Stage::Ready || !running || awaitingLateLine) {
        discard(chunk);
        if (awaitingLateLine && !health.lateLineDue()) {
            timer.stop();
            send();
        }
        return;
    }
    hear();
    anyReply = true;
    reply.add(chunk);
    if (reply.overflowed())
        health.flood();
    if (reply.complete() || reply.overflowed()) {
        timer.stop();
        exchangeDone();
        return;
    }
    // Once part of a reply is in, one silent answer wait ends it, as in the
    // panel; a stale line dropped leaves the whole bound to the reply.
    const qint64 left = qint64(replyWaits) * waitMs - exchangeClock.elapsed();
    const qint64 next = reply.bytes().isEmpty() ? left : qMin<qint64>(left, waitMs);
    timer.start(int(qMax<qint64>(0, next)));
}

void Sampler::onTimeout()
{
    switch (stage) {
    case Stage::ConnectingTcp:
        transport == Transport::Auto ? connectUdp() : linkFailed();
        return;
    case Stage::Probing:
        linkFailed();
        return;
    case Stage::Ready:
        if (!running)
            return;
        if (awaitingLateLine) {
            // The late line never came; its bound is spent.
            health.lateLineDone();
            send();
            return;
        }
        exchangeDone();
        return;
    case Stage::Down:
        return;
    }
}

void Sampler::exchangeDone()
{
    health.finish(reply.complete());
    if (!reply.complete()) {
        // The rest of this reply may still come, and the next exchange would
        // first wait for it: the rest of this sample is missed instead, so the
        // rows keep a steady pace.
        finish(anyReply);
        return;
    }
    // A reply cut short by a NUL byte may hold a number cut short; it counts
    // as missed.
    const supply::ReadingRow &row = supply::readingRows()[exchange];
    sample[row.reading] = row.value(supply::completeReplyText(reply.bytes()));
    ++exchange;
    nextExchange();
}

void Sampler::discard(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    hear();
    // Only whether it passed replyLimit counts, so the sum stops just beyond.
    drained = qMin(drained + bytes.size(), devlink::replyLimit + 1);
    if (bytes.contains('\r'))
        health.lateLineDone();
}

void Sampler::hear()
{
    health.hear();
    sinceByte.start();
}

void Sampler::finish(bool answered)
{
    running = false;
    awaitingLateLine = false;
    const Snapshot done = sample;
    if (answering != answered) {
        // The first sample reports only a supply that does not answer.
        if (answering || !answered)
            emit answeringChanged(answered);
        answering = answered;
    }
    emit sampled(done);
}

void Sampler::dropSocket()
{
    timer.stop();
    stage = Stage::Down;
    awaitingLateLine = false;
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace cli
