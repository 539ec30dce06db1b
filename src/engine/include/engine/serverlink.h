// SPDX-License-Identifier: MIT
#ifndef ENGINE_SERVERLINK_H
#define ENGINE_SERVERLINK_H

#include "engine/types.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace engine {

class Link;
struct PendingCall;

/// The link of one server device to its supply, callable from any thread.
/// The Link lives on a thread of its own, connects by itself and after a loss
/// reconnects with backoff (200 ms doubling to 2 s). Each call marshals to
/// that thread and blocks at most the exchange's bound; while the link is
/// down, calls return at once.
class ServerLink
{
public:
    /// What one exchange brought back.
    struct Answer {
        /// False when the link was down, so nothing was sent.
        bool reachable = false;
        QByteArray bytes;
        /// A CR came.
        bool complete = false;
        /// False for an unkeyed reply that may be an earlier command's overdue line.
        bool trusted = true;
        /// What was wrong with the reply or the link under it.
        Trouble trouble = Trouble::None;
        /// The supply answers, too late (Reply::answersLate).
        bool answersLate = false;
    };

    /// Starts the link's thread and its first connection attempt.
    explicit ServerLink(const LinkOptions &options);
    /// Closes the link and ends its thread.
    ~ServerLink();
    ServerLink(const ServerLink &) = delete;
    ServerLink &operator=(const ServerLink &) = delete;

    /// Sends one command and collects its reply as its kind says; returns at
    /// once when the link is down.
    Answer exchange(const QByteArray &command, Kind kind);
    /// True while the link is up.
    bool reachable() const { return up; }
    /// Counts the connections made so far, so a device can tell that the
    /// supply it unlocked has been reconnected (and so locked) since.
    int session() const { return sessions; }
    /// Why the link is down, in words; empty while it is up.
    QString downReason() const;
    /// While the link is up: what makes its answers unreadable (the last
    /// relied-on reply's trouble: flood, NUL bytes, over-long lines, stale
    /// keys, no answer); None when they read well.
    Trouble trouble() const { return lastTrouble; }
    /// trouble() in words; empty when there is none or the link is down.
    QString troubleText() const;
    /// Closes the command link, sets the module's pins to each value in turn
    /// (the reboot) through its control port, and reconnects with backoff;
    /// false, with the reason in problem, when the control port cannot be reached.
    bool setModulePins(const QList<int> &values, QString *problem);

private:
    void setReason(const QString &why);
    void finishCall(const std::shared_ptr<PendingCall> &call, const Answer &answer);

    const LinkOptions chosen;
    QThread thread;
    QObject *anchor = nullptr;
    Link *link = nullptr;
    std::atomic<bool> up{false};
    std::atomic<int> sessions{0};
    std::atomic<Trouble> lastTrouble{Trouble::None};
    mutable QMutex reasonLock;
    QString reason;
    // One call at a time; the call in progress waits on its PendingCall.
    QMutex calls;
    QMutex pendingLock;
    std::shared_ptr<PendingCall> pending;
};

} // namespace engine

#endif
