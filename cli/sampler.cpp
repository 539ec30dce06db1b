// SPDX-License-Identifier: MIT
#include "sampler.h"

#include "protocol/commands.h"
#include "protocol/readingformat.h"
#include "protocol/readingvalues.h"
#include "protocol/replyfields.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>

namespace cli {

namespace {

// The panel's bounds for opening the link and for collecting one reply.
constexpr int tcpConnectMs = 3000;
constexpr int probeMs = 1000;
constexpr int replyWaits = 20;
// Far more than any reply line; a peer that sends more without a CR is not
// collected any further.
constexpr int maxReplyBytes = 4096;

// The periodic readings, in the order of the panel's refill of its queue.
const char *const sampleCommands[] = {devlink::read_c,        devlink::read_volt,
                                      devlink::read_dc_link,  devlink::read_Shunt_temp,
                                      devlink::read_Mos_temp, devlink::read_status};
constexpr int sampleLength = int(sizeof(sampleCommands) / sizeof(sampleCommands[0]));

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
    else if (transport == Transport::Udp)
        connectUdp();
    else
        connectTcp();
    return true;
}

void Sampler::connectTcp()
{
    dropSocket();
    auto *tcp = new QTcpSocket(this);
    socket = tcp;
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
    connect(udp, &QIODevice::readyRead, this, &Sampler::onReadyRead);
    udp->connectToHost(QHostAddress(address), port, QIODevice::ReadWrite);
    probe();
}

void Sampler::probe()
{
    timer.stop();
    stage = Stage::Probing;
    socket->readAll();
    socket->write(devlink::test);
    socket->flush();
    timer.start(probeMs);
}

void Sampler::linkFailed()
{
    dropSocket();
    finish(false);
}

void Sampler::nextExchange()
{
    if (exchange >= sampleLength) {
        finish(anyReply);
        return;
    }
    // A late reply to an earlier command is dropped before the next one goes out.
    socket->readAll();
    reply.clear();
    socket->write(sampleCommands[exchange]);
    // Sent now, not on the event loop's next turn, as the panel's exchange flushes.
    socket->flush();
    exchangeClock.start();
    timer.start(replyWaits * waitMs);
}

void Sampler::onReadyRead()
{
    if (!socket)
        return;
    if (stage == Stage::Probing) {
        if (socket->bytesAvailable() <= 0)
            return;
        socket->readAll();
        timer.stop();
        stage = Stage::Ready;
        nextExchange();
        return;
    }
    if (stage != Stage::Ready || !running) {
        socket->readAll();
        return;
    }
    reply += socket->readAll();
    if (reply.contains('\r') || reply.size() > maxReplyBytes) {
        timer.stop();
        exchangeDone(true);
        return;
    }
    // Once part of a reply is in, one silent answer wait ends it, as in the panel.
    const qint64 left = qint64(replyWaits) * waitMs - exchangeClock.elapsed();
    timer.start(int(std::clamp<qint64>(left, 0, waitMs)));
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
        if (running)
            exchangeDone(!reply.isEmpty());
        return;
    case Stage::Down:
        return;
    }
}

void Sampler::exchangeDone(bool gotData)
{
    if (!gotData) {
        // A supply that let a whole reply wait pass in silence is not asked
        // the rest of this sample, so its rows keep coming at a steady pace.
        finish(anyReply);
        return;
    }
    anyReply = true;
    // A reply cut short, by a silent wait or a NUL byte, may hold a number cut
    // short; it counts as missed.
    QString text = devlink::latin1UpToNul(reply);
    if (!text.contains(QLatin1Char('\r')))
        text.clear();
    switch (exchange) {
    case 0:
        sample.current = supply::currentValue(text);
        break;
    case 1:
        sample.voltage = supply::voltageValue(text);
        break;
    case 2:
        sample.dcLink = supply::tenthsValue(text);
        break;
    case 3:
        sample.tempShunt = supply::tenthsValue(text);
        break;
    case 4:
        sample.tempMosfet = supply::tenthsValue(text);
        break;
    case 5:
        sample.statusWord = supply::statusWordFromReply(text);
        break;
    }
    ++exchange;
    nextExchange();
}

void Sampler::finish(bool answered)
{
    running = false;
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
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

} // namespace cli
