// SPDX-License-Identifier: MIT
#include "engine/serverlink.h"

#include "engine/delivery.h"
#include "engine/handover.h"
#include "engine/link.h"
#include "engine/moduleport.h"

#include "protocol/modulescript.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine {

namespace {

QString words(const char *text)
{
    return QCoreApplication::translate("engine", text);
}

// What a failed socket call says of the link.
Trouble troubleOfErrno(int error)
{
    return error == ECONNREFUSED ? Trouble::Refused : Trouble::Closed;
}

// Reads at most this much between two exchanges, so a supply that never stops
// sending cannot hold a call here; the rest is read by the exchange.
constexpr int betweenReadsAtMost = 64;

} // namespace

ServerLink::ServerLink(const LinkOptions &options) : chosen(options)
{
    clock.start();
    thread.setObjectName(QStringLiteral("link ") + options.host);
    anchor = new QObject;
    anchor->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, anchor, &QObject::deleteLater);
    setReason(words("connecting"));
    thread.start();
    handover::call(anchor, [this] {
        link = new Link(chosen, anchor);
        link->setReconnect(true);
        QObject::connect(link, &Link::opened, anchor, [this] { takeOver(); });
        QObject::connect(link, &Link::openFailed, anchor,
                         [this](Trouble why) { setReason(engine::troubleText(why)); });
        link->open();
    });
}

ServerLink::~ServerLink()
{
    // No connection can be handed over once the link is closed on its thread.
    handover::call(anchor, [this] {
        link->setReconnect(false);
        link->close();
    });
    {
        std::lock_guard<std::mutex> serial(calls);
        closeAll(QString());
    }
    thread.quit();
    thread.wait();
}

// On the link's thread, with the link just opened: the connection goes into
// the hand-over slot, where the next call takes it. The link stays down until
// a call lost the connection, so no other is offered meanwhile.
void ServerLink::takeOver()
{
    Link::Detached detached = link->detach();
    if (detached.descriptor < 0) {
        const int error = errno;
        link->lostDetached(Trouble::Closed);
        setReason(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    {
        std::lock_guard<std::mutex> hand(handLock);
        if (handed)
            ::close(handed->descriptor);
        handed = Connection{detached.descriptor, detached.tcp, std::move(detached.machine)};
        // Under the same lock as a loss, so the link never reads as up with no connection.
        lastTrouble = Trouble::None;
        setReason(QString());
        ++sessions;
        up = true;
    }
}

// Under the call lock: takes a connection the link's thread handed over; false
// while there is none.
bool ServerLink::takeHanded()
{
    std::lock_guard<std::mutex> hand(handLock);
    if (handed) {
        if (held.descriptor >= 0)
            ::close(held.descriptor);
        held = std::move(*handed);
        handed.reset();
    }
    return held.descriptor >= 0;
}

// Under the call lock: closes the connection held and the one handed over, if
// any; the link is down for the reason why.
void ServerLink::closeAll(const QString &why)
{
    if (held.descriptor >= 0)
        ::close(held.descriptor);
    held.descriptor = -1;
    std::lock_guard<std::mutex> hand(handLock);
    if (handed)
        ::close(handed->descriptor);
    handed.reset();
    setReason(why);
    up = false;
}

void ServerLink::setReason(const QString &why)
{
    std::lock_guard<std::mutex> locker(reasonLock);
    reason = why;
}

QString ServerLink::downReason() const
{
    if (up)
        return QString();
    std::lock_guard<std::mutex> locker(reasonLock);
    return reason;
}

QString ServerLink::troubleText() const
{
    return up ? engine::troubleText(lastTrouble) : QString();
}

// Under the call lock: the connection is gone, and the link's thread reconnects.
void ServerLink::lose(Trouble why)
{
    closeAll(engine::troubleText(why));
    handover::post(anchor, [this, why] {
        if (!heldForReboot)
            link->lostDetached(why);
    });
}

// What came while no call ran, as the link's loop would have fed it; a close
// meanwhile loses the link.
void ServerLink::readBetween()
{
    for (int i = 0; i < betweenReadsAtMost; ++i) {
        const ssize_t got = ::recv(held.descriptor, inbox.data(), inbox.size(), MSG_DONTWAIT);
        if (got > 0) {
            held.machine.bytes(QByteArray(inbox.data(), int(got)), now());
            continue;
        }
        if (got == 0 && !held.tcp)
            continue; // an empty datagram
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got < 0 && errno == EINTR)
            continue;
        lose(got == 0 ? Trouble::Closed : troubleOfErrno(errno));
        return;
    }
}

// Writes the command; false when the connection is gone (errno says why).
bool ServerLink::sendAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(held.descriptor, bytes.constData() + done,
                                    size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Never for a command line on a live link; bounded all the same.
            pollfd writable{held.descriptor, POLLOUT, 0};
            if (::poll(&writable, 1, chosen.answerWaitMs) > 0)
                continue;
            errno = ECONNRESET;
        }
        return false;
    }
    return true;
}

// Waits for the supply's bytes until the machine's deadline and feeds what
// came; false when the connection closed or failed (errno says why, 0 for a close).
bool ServerLink::waitForBytes(qint64 until)
{
    pollfd readable{held.descriptor, POLLIN, 0};
    const qint64 left = until - now();
    const int ready = ::poll(&readable, 1, int(qBound<qint64>(0, left, 60000)));
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    const ssize_t got = ::recv(held.descriptor, inbox.data(), inbox.size(), MSG_DONTWAIT);
    if (got > 0) {
        held.machine.bytes(QByteArray(inbox.data(), int(got)), now());
        return true;
    }
    if (got == 0) {
        errno = 0;
        return !held.tcp; // an empty datagram over UDP; the peer's close over TCP
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

ServerLink::Answer ServerLink::exchange(const QByteArray &command, Kind kind, Wait wait)
{
    std::lock_guard<std::mutex> serial(calls);
    if (!takeHanded())
        return {};
    readBetween();
    ExchangeMachine &machine = held.machine;
    if (held.descriptor < 0)
        return {};
    machine.setReadingWithinAnswerWait(wait == Wait::AsChosen && chosen.readingWithinAnswerWait);
    const auto chosenWaits = qScopeGuard(
        [this] { held.machine.setReadingWithinAnswerWait(chosen.readingWithinAnswerWait); });
    if (!machine.begin(command, kind, now()))
        return {};
    // The command itself went out, not only a check ahead of it.
    bool written = false;
    Trouble gone = Trouble::None;
    while (gone == Trouble::None) {
        const QByteArray out = machine.takeSend();
        if (!out.isEmpty() && !sendAll(out)) {
            gone = troubleOfErrno(errno);
            break;
        }
        written = written || (!out.isEmpty() && out == command);
        if (machine.done())
            break;
        const qint64 due = machine.deadline();
        if (due < 0) {
            // An exchange always waits for something until it is done.
            gone = Trouble::NoAnswer;
        } else if (now() >= due) {
            machine.timeout(now());
        } else if (!waitForBytes(due)) {
            gone = errno == 0 ? Trouble::Closed : troubleOfErrno(errno);
        }
    }

    const Delivery delivery = deliver(machine, gone, now());
    if (delivery.replyTrouble)
        lastTrouble = *delivery.replyTrouble;
    if (delivery.down != Trouble::None)
        lose(delivery.down);

    const Reply &reply = delivery.reply;
    Answer answer;
    answer.sending = !written                ? Sending::NotSent
                     : gone != Trouble::None ? Sending::SentThenClosed
                                             : Sending::Sent;
    answer.bytes = reply.bytes;
    answer.complete = reply.complete;
    answer.trusted = reply.trusted;
    answer.trouble = reply.trouble;
    answer.answersLate = reply.answersLate;
    return answer;
}

bool ServerLink::setModulePins(const QList<int> &values, QString *problem)
{
    // The sequence runs on the calling thread, holding neither the call lock
    // nor the link's thread: a read meanwhile finds the link down and returns.
    std::lock_guard<std::mutex> oneReboot(reboots);
    PinBounds bounds;
    bounds.connectMs = protocol::probeWaitMs;
    bounds.answerMs = chosen.answerWaitMs;
    // The module's answer is not examined, as in the panel.
    bounds.answerNeeded = false;
    const PinResult result = engine::setModulePins(chosen.host, values, bounds, [this] {
        // Closed first, so the link's thread hands no connection over until the reboot is done.
        handover::call(anchor, [this] {
            heldForReboot = true;
            link->close();
        });
        std::lock_guard<std::mutex> serial(calls);
        closeAll(words("the supply is rebooting"));
    });
    if (!result.reached()) {
        *problem = words("the module's control port %1 cannot be reached: %2")
                       .arg(protocol::controlPort)
                       .arg(result.socketError);
        return false;
    }
    // Waited for, so no reconnection is still to come once the link is destroyed.
    handover::call(anchor, [this] {
        heldForReboot = false;
        link->openAfter(backoffFirstMs);
    });
    return true;
}

} // namespace engine
