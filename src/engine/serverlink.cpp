// SPDX-License-Identifier: MIT
#include "engine/serverlink.h"

#include "engine/link.h"
#include "engine/moduleport.h"

#include "protocol/modulescript.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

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

ServerLink::ServerLink(const LinkOptions &options) : chosen(options), machine(options.answerWaitMs)
{
    clock.start();
    thread.setObjectName(QStringLiteral("link ") + options.host);
    anchor = new QObject;
    anchor->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, anchor, &QObject::deleteLater);
    setReason(words("connecting"));
    thread.start();
    QMetaObject::invokeMethod(
        anchor,
        [this] {
            link = new Link(chosen, anchor);
            link->setReconnect(true);
            QObject::connect(link, &Link::opened, anchor, [this] { takeOver(); });
            QObject::connect(link, &Link::openFailed, anchor,
                             [this](Trouble why) { setReason(engine::troubleText(why)); });
            link->open();
        },
        Qt::BlockingQueuedConnection);
}

ServerLink::~ServerLink()
{
    // No connection can be handed over once the link is closed on its thread.
    QMetaObject::invokeMethod(
        anchor,
        [this] {
            link->setReconnect(false);
            link->close();
        },
        Qt::BlockingQueuedConnection);
    {
        QMutexLocker serial(&calls);
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
        up = false;
    }
    thread.quit();
    thread.wait();
}

// On the link's thread, with the link just opened: from here on the calls drive
// the connection. Nothing else touches it meanwhile, since no call uses it
// while the link is down and the link stays down until a call lost it.
void ServerLink::takeOver()
{
    Link::Detached handed = link->detach();
    if (handed.descriptor < 0) {
        const int error = errno;
        link->lostDetached(Trouble::Closed);
        setReason(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    descriptor = handed.descriptor;
    tcp = handed.tcp;
    machine = handed.machine;
    lastTrouble = Trouble::None;
    setReason(QString());
    ++sessions;
    up.store(true, std::memory_order_release);
}

void ServerLink::setReason(const QString &why)
{
    QMutexLocker locker(&reasonLock);
    reason = why;
}

QString ServerLink::downReason() const
{
    if (up)
        return QString();
    QMutexLocker locker(&reasonLock);
    return reason;
}

QString ServerLink::troubleText() const
{
    return up ? engine::troubleText(lastTrouble) : QString();
}

void ServerLink::lose(Trouble why, bool reconnectAfter)
{
    ::close(descriptor);
    descriptor = -1;
    setReason(engine::troubleText(why));
    up.store(false, std::memory_order_release);
    if (reconnectAfter)
        QMetaObject::invokeMethod(
            anchor, [this, why] { link->lostDetached(why); }, Qt::QueuedConnection);
}

// What came while no call ran, as the link's loop would have fed it; a close
// meanwhile loses the link.
void ServerLink::readBetween()
{
    for (int i = 0; i < betweenReadsAtMost; ++i) {
        const ssize_t got = ::recv(descriptor, inbox.data(), inbox.size(), MSG_DONTWAIT);
        if (got > 0) {
            machine.bytes(QByteArray(inbox.data(), int(got)), now());
            continue;
        }
        if (got == 0 && !tcp)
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
        const ssize_t sent = ::send(descriptor, bytes.constData() + done,
                                    size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Never for a command line on a live link; bounded all the same.
            pollfd writable{descriptor, POLLOUT, 0};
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
    pollfd readable{descriptor, POLLIN, 0};
    const qint64 left = until - now();
    const int ready = ::poll(&readable, 1, int(qBound<qint64>(0, left, 60000)));
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    const ssize_t got = ::recv(descriptor, inbox.data(), inbox.size(), MSG_DONTWAIT);
    if (got > 0) {
        machine.bytes(QByteArray(inbox.data(), int(got)), now());
        return true;
    }
    if (got == 0) {
        errno = 0;
        return !tcp; // an empty datagram over UDP; the peer's close over TCP
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

ServerLink::Answer ServerLink::exchange(const QByteArray &command, Kind kind)
{
    QMutexLocker serial(&calls);
    if (!up.load(std::memory_order_acquire))
        return {};
    readBetween();
    if (!up || !machine.begin(command, kind, now()))
        return {};
    Trouble gone = Trouble::None;
    while (gone == Trouble::None) {
        const QByteArray out = machine.takeSend();
        if (!out.isEmpty() && !sendAll(out)) {
            gone = troubleOfErrno(errno);
            break;
        }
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

    Reply reply;
    Trouble down = gone;
    if (gone != Trouble::None) {
        // As the link does when its connection goes under an exchange.
        machine.closed(now());
        if (machine.done())
            reply = machine.takeReply();
        else
            reply.trouble = gone;
        machine.reset();
    } else {
        reply = machine.takeReply();
        down = machine.lossVerdict();
        if (down != Trouble::None && reply.trouble == Trouble::None)
            reply.trouble = down;
    }
    if (kind != Kind::Command)
        lastTrouble = reply.trouble;
    if (down != Trouble::None) {
        if (gone == Trouble::None)
            lastTrouble = down;
        lose(down);
    }

    Answer answer;
    answer.reachable = reply.sent;
    answer.bytes = reply.bytes;
    answer.complete = reply.complete;
    answer.trusted = reply.trusted;
    answer.trouble = reply.trouble;
    answer.answersLate = reply.answersLate;
    return answer;
}

bool ServerLink::setModulePins(const QList<int> &values, QString *problem)
{
    QMutexLocker serial(&calls);
    bool reached = false;
    QMetaObject::invokeMethod(
        anchor,
        [&] {
            // Blocking on the link's thread, whose caller waits anyway; each
            // wait is bounded. The module's answer is not examined, as in the panel.
            PinBounds bounds;
            bounds.connectMs = probeWaitMs;
            bounds.answerMs = chosen.answerWaitMs;
            bounds.answerNeeded = false;
            const PinResult result = engine::setModulePins(chosen.host, values, bounds, [&] {
                link->close();
                if (descriptor >= 0)
                    lose(Trouble::Closed, false);
                up = false;
                setReason(words("the supply is rebooting"));
            });
            reached = result.reached();
            if (!reached) {
                *problem = words("the module's control port %1 cannot be reached: %2")
                               .arg(protocol::controlPort)
                               .arg(result.socketError);
                return;
            }
            link->openAfter(backoffFirstMs);
        },
        Qt::BlockingQueuedConnection);
    return reached;
}

} // namespace engine
