// SPDX-License-Identifier: MIT
#include "link.h"

#include "context.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/readingformat.h"
#include "protocol/replyfields.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

namespace cli {

namespace {

// The panel's bounds for opening the link.
constexpr int tcpConnectMs = 3000;
// With Transport::Auto the two bounds can add up: a TCP attempt that times out uses its 3000 ms
// first, and the test command over UDP then gets this bound of its own.
constexpr int probeMs = 1000;
// Replies in a row without a line end after which the link is given up.
constexpr int unendedRepliesToGiveUp = 3;

} // namespace

// Only stores the settings. Until open() succeeds `active` is null, so each exchange returns at
// once with an empty reply or Ack::NoReply.
SupplyLink::SupplyLink(const QString &host, quint16 commandPort, Transport linkTransport,
                       int answerWaitMs)
    : address(host), port(commandPort), transport(linkTransport), waitMs(answerWaitMs)
{
}

// Defined here because the header only forward-declares the socket classes, and unique_ptr needs
// the complete types to delete them.
SupplyLink::~SupplyLink() = default;

// UDP is tried only when no TCP connection came about. A supply that accepts TCP but leaves the
// test command unanswered fails here without a UDP attempt.
bool SupplyLink::open()
{
    close();
    why.clear();
    const QHostAddress peer(address);
    // Stays at this value when TCP is not tried or connects, which leads to the "silent" wording
    // in failed().
    QAbstractSocket::SocketError tcpError = QAbstractSocket::UnknownSocketError;
    if (transport != Transport::Udp) {
        tcp = std::make_unique<QTcpSocket>();
        tcp->connectToHost(peer, port, QIODevice::ReadWrite);
        if (tcp->waitForConnected(tcpConnectMs)) {
            active = tcp.get();
        } else {
            // The error is kept in a local because the socket holding it is destroyed two lines
            // further on.
            tcpError = tcp->error();
            tcp->abort();
            tcp.reset();
        }
    }
    // Words the failure from the TCP error, even when the UDP probe is what failed last: with
    // Auto, a refused TCP port gives "port N refuses the connection, nor over UDP". A connect
    // timeout falls under the default case.
    const auto failed = [&]() {
        switch (tcpError) {
        case QAbstractSocket::ConnectionRefusedError:
            why = tr("port %1 refuses the connection").arg(port);
            break;
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::HostNotFoundError:
            why = tr("the network to it is unreachable");
            break;
        default:
            why = tr("silent: no answer to the test command on port %1").arg(port);
            break;
        }
        if (transport == Transport::Auto)
            why += tr(", nor over UDP");
    };
    // Connecting a UDP socket only fixes its peer, with no handshake to wait for. `active` is
    // therefore set at once, and the probe below decides whether anyone is there.
    if (!active && transport != Transport::Tcp) {
        udp = std::make_unique<QUdpSocket>();
        udp->connectToHost(peer, port, QIODevice::ReadWrite);
        active = udp.get();
    }
    // Reached only with Transport::Tcp, since the UDP branch always sets `active`.
    if (!active) {
        failed();
        return false;
    }
    if (!devlink::probe(active, probeMs)) {
        // Has to be worked out before close(), which clears both pointers.
        const bool overTcp = active == tcp.get();
        close();
        if (overTcp)
            why = tr("silent: connected on port %1, but no answer to the test command").arg(port);
        else
            failed();
        return false;
    }
    return true;
}

// `active` does not own its socket; it points into `tcp` or `udp` and must be cleared with them,
// as usable() goes by it. `why` is kept, so failure() still works afterwards. Calling this on a
// closed link does nothing.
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

// Every exchange starts here. The call can close the link and leave `active` null, so `active` may
// be used only after it returned true.
bool SupplyLink::usable()
{
    if (!active)
        return false;
    // A supply silent for 3 s, or one that floods, is given up as the panel
    // gives it up, so the exchanges still to come cost nothing.
    if (devlink::linkVerdict(active) != devlink::LinkVerdict::Healthy)
        close();
    // So is one whose replies never end their lines: each would cost the late
    // line's wait as well.
    if (unended >= unendedRepliesToGiveUp)
        close();
    return active != nullptr;
}

// An empty reply sets the count back to 0, because silence is the link verdict's matter. Three
// replies in a row without a CR bring it to 3, and the next usable() closes the link; two such
// replies and then a complete one start again from 0.
void SupplyLink::count(const QString &reply)
{
    unended = !reply.isEmpty() && !reply.contains(QLatin1Char('\r')) ? unended + 1 : 0;
}

QString SupplyLink::reading(const char *command)
{
    if (!usable())
        return {};
    const QString reply = devlink::collectedText(active, command, waitMs);
    count(reply);
    return reply;
}

// The order of the tests matters: "NAK" anywhere in the reply counts as a refusal, even among
// garbage, before the keyword is compared. Acceptance needs the command's own keyword, with or
// without a leading '#', a CR and no NUL.
Ack SupplyLink::command(const QByteArray &command)
{
    if (!usable())
        return Ack::NoReply;
    const QByteArray reply = devlink::singleWaitReply(active, command, waitMs);
    if (reply.isEmpty())
        return Ack::NoReply;
    if (reply.contains("NAK"))
        return Ack::Refused;
    // Trimming drops the CR from the copy the keyword is read from, so the test for the line end
    // below uses the untrimmed reply.
    const QByteArray key = devlink::keywordOf(reply.trimmed());
    const QByteArray asked = devlink::keywordOf(command);
    if (reply.contains('\0') || !reply.contains('\r') || (key != asked && key != '#' + asked))
        return Ack::Unkeyed;
    return Ack::Accepted;
}

// The keyword is not checked and a closed link also gives an empty string, so the caller has to
// judge the text.
QString SupplyLink::query(const char *command)
{
    if (!usable())
        return {};
    return devlink::utf8UpToNul(devlink::singleWaitReply(active, QByteArray(command), waitMs));
}

bool SupplyLink::keyedCheck()
{
    // A reply missed may still be on its way: its late line is given the
    // late-line bound to come and go before the check.
    if (missed && usable()) {
        QElapsedTimer late;
        late.start();
        while (late.elapsed() < devlink::lateLineBoundMs && usable())
            devlink::drain(active, waitMs);
    }
    // Cleared before the link is tested, so a check that fails early leaves inStep() false and
    // checkedStatus() empty, not holding older results.
    missed = false;
    stepped = false;
    lastStatus.reset();
    if (!usable())
        return false;
    // One request only, and its lines read until the keyed one: a second
    // request could have its own reply left over for the next command.
    devlink::drain(active, waitMs);
    devlink::send(active, devlink::read_status);
    QElapsedTimer clock;
    clock.start();
    // With an answer wait of 100 ms this is the late-line bound plus 400 ms, shared by all the
    // reads below.
    const qint64 bound = devlink::lateLineBoundMs + 4 * qint64(waitMs);
    QByteArray pending;
    while (clock.elapsed() < bound) {
        // Buffered bytes are looked for first, because waitForReadyRead() waits for new data and
        // would block on a line that is already here.
        if (!active->bytesAvailable() && !active->waitForReadyRead(int(bound - clock.elapsed())))
            break;
        pending += active->read(devlink::replyLimit);
        int end = -1;
        // Lines need not match reads: "AB\rCD" yields the line "AB" and leaves "CD" in `pending`
        // for the next read to complete.
        while ((end = pending.indexOf('\r')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            const QString text = QString::fromLatin1(line.trimmed()) + QLatin1Char('\r');
            const std::optional<int> word = supply::statusWordFromReply(text);
            const QByteArray key = devlink::keywordOf(line.trimmed());
            // A line with another key, a NUL or no status word is dropped and reading goes on,
            // which is how a late reply to an earlier command gets used up.
            if ((key == "MST" || key == "#MST") && !line.contains('\0') && word) {
                stepped = true;
                lastStatus = word;
                return true;
            }
        }
        // A peer that streams without line ends is given up.
        if (pending.size() > devlink::replyLimit)
            break;
    }
    // The status reply may still arrive, so the next check first waits it out.
    missed = true;
    return false;
}

QString SupplyLink::readCell(int cell)
{
    if (!usable())
        return {};
    const QByteArray request =
        QByteArray(devlink::read_mem_n) + QByteArray::number(cell) + devlink::ender;
    // Bytes left from an earlier exchange would otherwise be taken for this cell's reply.
    devlink::drain(active, waitMs);
    devlink::pause(50);
    devlink::send(active, request, false);
    devlink::pause(50);
    active->flush();
    const QString reply = devlink::retryCollect(active, request, waitMs, 4, 1);
    count(reply);
    // The rest of the reply may still be on its way and could pass for the answer to a later
    // command, so the link counts as out of step until keyedCheck() succeeds again.
    if (!reply.contains(QLatin1Char('\r'))) {
        stepped = false;
        missed = true;
    }
    return reply;
}

// Cell 7 with the value "abc" is sent as the write keyword, "7:abc" and the ender. The reply is
// returned without being judged, so the caller decides whether the write took.
QString SupplyLink::writeCell(int cell, const QString &value)
{
    if (!usable())
        return {};
    const QByteArray request = QByteArray(devlink::write_mem_n) + QByteArray::number(cell) + ':' +
                               value.toUtf8() + devlink::ender;
    devlink::drain(active, waitMs);
    devlink::send(active, request);
    const QString reply = devlink::retryCollect(active, request, waitMs, 2);
    count(reply);
    if (!reply.contains(QLatin1Char('\r'))) {
        stepped = false;
        missed = true;
    }
    return reply;
}

// Whether the password was accepted is the caller's to read from the reply; here only a missing CR
// has an effect, putting the link out of step.
QString SupplyLink::password(const QString &password)
{
    if (!usable())
        return {};
    const QByteArray request = QByteArray(devlink::set_passw) + password.toUtf8() + devlink::ender;
    devlink::drain(active, waitMs);
    devlink::send(active, request, false);
    const QString reply = devlink::retryCollect(active, request, waitMs, 2);
    count(reply);
    if (!reply.contains(QLatin1Char('\r'))) {
        stepped = false;
        missed = true;
    }
    return reply;
}

// On success `why` is left untouched. On failure the caller need not report again, as that has
// been done here.
std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host, QString *why)
{
    auto link =
        std::make_unique<SupplyLink>(host, context.port, context.transport, context.answerWaitMs);
    if (link->open())
        return link;
    reportFailure(host, link->failure());
    if (why)
        *why = link->failure();
    return nullptr;
}

} // namespace cli
