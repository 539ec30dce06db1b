// SPDX-License-Identifier: MIT
#include "engine/serverlink.h"

#include "engine/link.h"
#include "engine/moduleport.h"

#include "protocol/linkrules.h"
#include "protocol/modulescript.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpSocket>

namespace engine {

// Lets calling threads use, by blocking calls, a Link that lives on a thread of its own. The
// constructor builds the link there through anchor, an object moved to that thread, and later work
// on the link is posted to anchor too. exchange() puts a PendingCall in pending, posts the command
// and sleeps on the semaphore; the replied handler takes the call out, stores the answer and wakes
// the caller. The calls mutex admits one caller at a time, while pendingLock and reasonLock guard
// what both threads touch.
struct PendingCall {
    QSemaphore done;
    ServerLink::Answer answer;
};

namespace {

QString words(const char *text)
{
    return QCoreApplication::translate("engine", text);
}

// The longest an exchange of this kind can take on the link's thread: the
// late line of the one before, then its own waits, and for an unkeyed one the
// keyed check before it; the silence verdict ends them sooner on a quiet link.
int boundMs(Kind kind, const LinkOptions &options)
{
    // With answerWaitMs at 100 and readingWithinAnswerWait off, a reading may take the late-line
    // bound plus 20 * 100 + 1000 = 3000 ms; with it on, the bound plus 1100 ms.
    const int readingWaits = options.readingWithinAnswerWait ? 1 : 20;
    const int reading = protocol::lateLineBoundMs + readingWaits * options.answerWaitMs;
    switch (kind) {
    case Kind::Reading:
        return reading + 1000;
    case Kind::Command:
        return protocol::lateLineBoundMs + options.answerWaitMs + 1000;
    case Kind::Unkeyed:
        // Each trust check is counted as a whole reading with its own late line, and the command
        // itself then adds one more late line.
        return protocol::LinkHealth::trustChecks * reading + protocol::lateLineBoundMs +
               4 * options.answerWaitMs + 1000;
    }
    return reading + 1000;
}

} // namespace

ServerLink::ServerLink(const LinkOptions &options) : chosen(options)
{
    thread.setObjectName(QStringLiteral("link ") + options.host);
    anchor = new QObject;
    anchor->moveToThread(&thread);
    // Qt still carries out deferred deletes as a thread finishes, so anchor is destroyed without
    // the owner touching it from another thread.
    QObject::connect(&thread, &QThread::finished, anchor, &QObject::deleteLater);
    setReason(words("connecting"));
    thread.start();
    // The link must be created on the thread that runs it. Blocking here means link is set before
    // the constructor returns, so exchange() can rely on it.
    QMetaObject::invokeMethod(
        anchor,
        [this] {
            link = new Link(chosen, anchor);
            link->setReconnect(true);
            QObject::connect(link, &Link::opened, anchor, [this] {
                lastTrouble = Trouble::None;
                setReason(QString());
                ++sessions;
                // Set last, when the trouble, the reason and the session count already belong to
                // the new connection.
                up = true;
            });
            QObject::connect(link, &Link::openFailed, anchor, [this](Trouble why) {
                up = false;
                setReason(engine::troubleText(why));
            });
            QObject::connect(link, &Link::lost, anchor, [this](Trouble why) {
                up = false;
                setReason(engine::troubleText(why));
            });
            QObject::connect(link, &Link::replied, anchor, [this](const Reply &reply) {
                lastTrouble = link->replyTrouble();
                std::shared_ptr<PendingCall> call;
                {
                    QMutexLocker locker(&pendingLock);
                    // Taking the call out under the lock leaves the slot empty, so a reply that
                    // comes after its caller gave up, with no newer call waiting, is dropped.
                    call.swap(pending);
                }
                if (!call)
                    return;
                Answer answer;
                answer.reachable = reply.sent;
                answer.bytes = reply.bytes;
                answer.complete = reply.complete;
                answer.trusted = reply.trusted;
                answer.trouble = reply.trouble;
                answer.answersLate = reply.answersLate;
                finishCall(call, answer);
            });
            link->open();
        },
        Qt::BlockingQueuedConnection);
}

ServerLink::~ServerLink()
{
    // The link is closed on its own thread while that thread still handles events, then the thread
    // is stopped and waited for, as its handlers use this object. Destroying this object from the
    // link's thread would deadlock.
    QMetaObject::invokeMethod(
        anchor, [this] { link->close(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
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

void ServerLink::finishCall(const std::shared_ptr<PendingCall> &call, const Answer &answer)
{
    // The answer must be stored before the release, because the woken caller reads it without a
    // lock.
    call->answer = answer;
    call->done.release();
}

ServerLink::Answer ServerLink::exchange(const QByteArray &command, Kind kind)
{
    // Held for the whole exchange, since pending has room for one call; other callers queue here,
    // outside the time bound below.
    QMutexLocker serial(&calls);
    if (!up)
        return {};
    // Shared, because a caller that times out returns while the posted work or the reply handler
    // may still hold the call.
    auto call = std::make_shared<PendingCall>();
    {
        QMutexLocker locker(&pendingLock);
        pending = call;
    }
    QMetaObject::invokeMethod(
        anchor,
        [this, call, command, kind] {
            if (link->exchange(command, kind))
                return;
            // Down or busy after all: nothing was sent.
            {
                QMutexLocker locker(&pendingLock);
                // After a time-out the slot may already hold another caller's call, which must
                // stay.
                if (pending == call)
                    pending.reset();
            }
            // Wakes the caller at once instead of letting it sleep through the whole bound.
            finishCall(call, Answer());
        },
        Qt::QueuedConnection);
    if (!call->done.tryAcquire(1, boundMs(kind, chosen))) {
        QMutexLocker locker(&pendingLock);
        if (pending == call)
            pending.reset();
        // Unlike the default answer given for a link that is down, a time-out counts as reachable
        // with no answer.
        Answer late;
        late.reachable = true;
        late.trouble = Trouble::NoAnswer;
        return late;
    }
    return call->answer;
}

bool ServerLink::setModulePins(const QList<int> &values, QString *problem)
{
    // Keeps exchanges from being posted, and from running out of time, while the link's thread is
    // blocked below. The lambda may capture locals by reference only because this call waits for
    // it.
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
            // Reconnecting is left to the link, so this returns before the supply is back.
            link->openAfter(backoffFirstMs);
        },
        Qt::BlockingQueuedConnection);
    return reached;
}

} // namespace engine
