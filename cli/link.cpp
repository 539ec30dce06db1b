// SPDX-License-Identifier: MIT
#include "link.h"

#include "context.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/replyfields.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

namespace cli {

namespace {

// The panel's bounds for opening the link.
constexpr int tcpConnectMs = 3000;
constexpr int probeMs = 1000;

} // namespace

SupplyLink::SupplyLink(const QString &host, quint16 commandPort, Transport linkTransport,
                       int answerWaitMs)
    : address(host), port(commandPort), transport(linkTransport), waitMs(answerWaitMs)
{
}

SupplyLink::~SupplyLink() = default;

bool SupplyLink::open()
{
    close();
    const QHostAddress peer(address);
    if (transport != Transport::Udp) {
        tcp = std::make_unique<QTcpSocket>();
        tcp->connectToHost(peer, port, QIODevice::ReadWrite);
        if (tcp->waitForConnected(tcpConnectMs)) {
            active = tcp.get();
        } else {
            tcp->abort();
            tcp.reset();
        }
    }
    if (!active && transport != Transport::Tcp) {
        udp = std::make_unique<QUdpSocket>();
        udp->connectToHost(peer, port, QIODevice::ReadWrite);
        active = udp.get();
    }
    if (!active)
        return false;
    if (!devlink::probe(active, probeMs)) {
        close();
        return false;
    }
    return true;
}

void SupplyLink::close()
{
    if (tcp)
        tcp->abort();
    if (udp)
        udp->abort();
    tcp.reset();
    udp.reset();
    active = nullptr;
}

bool SupplyLink::usable()
{
    if (!active)
        return false;
    // A supply silent for 3 s, or one that floods, is given up as the panel
    // gives it up, so the exchanges still to come cost nothing.
    if (devlink::linkVerdict(active) != devlink::LinkVerdict::Healthy)
        close();
    return active != nullptr;
}

QString SupplyLink::reading(const char *command)
{
    if (!usable())
        return {};
    return devlink::collectedText(active, command, waitMs);
}

Ack SupplyLink::command(const QByteArray &command)
{
    if (!usable())
        return Ack::NoReply;
    const QByteArray reply = devlink::singleWaitReply(active, command, waitMs);
    if (reply.isEmpty())
        return Ack::NoReply;
    return reply.contains("NAK") ? Ack::Refused : Ack::Accepted;
}

QString SupplyLink::query(const char *command)
{
    if (!usable())
        return {};
    return devlink::utf8UpToNul(devlink::singleWaitReply(active, QByteArray(command), waitMs));
}

QString SupplyLink::readCell(int cell)
{
    if (!usable())
        return {};
    const QByteArray request =
        QByteArray(devlink::read_mem_n) + QByteArray::number(cell) + devlink::ender;
    devlink::drain(active, waitMs);
    devlink::pause(50);
    devlink::send(active, request, false);
    devlink::pause(50);
    active->flush();
    return devlink::retryCollect(active, request, waitMs, 4, 1);
}

QString SupplyLink::writeCell(int cell, const QString &value)
{
    if (!usable())
        return {};
    const QByteArray request = QByteArray(devlink::write_mem_n) + QByteArray::number(cell) + ':' +
                               value.toUtf8() + devlink::ender;
    devlink::drain(active, waitMs);
    devlink::send(active, request);
    return devlink::retryCollect(active, request, waitMs, 2);
}

QString SupplyLink::password(const QString &password)
{
    if (!usable())
        return {};
    const QByteArray request = QByteArray(devlink::set_passw) + password.toUtf8() + devlink::ender;
    devlink::drain(active, waitMs);
    devlink::send(active, request, false);
    return devlink::retryCollect(active, request, waitMs, 2);
}

std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host)
{
    auto link =
        std::make_unique<SupplyLink>(host, context.port, context.transport, context.answerWaitMs);
    if (link->open())
        return link;
    reportFailure(host, tr("Connection host refused: no answer to the test command"));
    return nullptr;
}

} // namespace cli
