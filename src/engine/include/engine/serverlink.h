// SPDX-License-Identifier: MIT
#ifndef ENGINE_SERVERLINK_H
#define ENGINE_SERVERLINK_H

#include "engine/exchangemachine.h"
#include "engine/types.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace engine {

class Link;

/// The link of one server device to its supply, callable from any thread.
/// A Link on a thread of its own connects by itself and after a loss
/// reconnects with backoff (200 ms doubling to 2 s); the open connection is
/// then handed over, and each exchange runs on the calling thread, one call at
/// a time, under the same ExchangeMachine rules and bounds: it costs its
/// socket calls and the waits for the supply, with no hop to another thread.
/// While the link is down, calls return at once.
class ServerLink
{
public:
    /// How far an exchange's command got.
    enum class Sending {
        /// The link was down, or went down before the command went out.
        NotSent,
        /// The command went out, and the connection stayed up to the exchange's end.
        Sent,
        /// The command went out, then the connection closed before the exchange
        /// ended: unless its reply came whole, nothing shows that it arrived.
        SentThenClosed,
    };
    /// How long a reading's reply is awaited.
    enum class Wait {
        /// As the link's options say.
        AsChosen,
        /// Through protocol::readingWaits answer waits, whatever the options: a
        /// command's proof is worth waiting for where a polled reading is not.
        Patient,
    };

    /// What one exchange brought back.
    struct Answer {
        Sending sending = Sending::NotSent;
        /// True when the command went out, whatever came of it.
        bool sent() const { return sending != Sending::NotSent; }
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
    Answer exchange(const QByteArray &command, Kind kind, Wait wait = Wait::AsChosen);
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
    /// false, with the reason in problem, when the control port cannot be
    /// reached. The sequence runs on the calling thread; exchanges meanwhile
    /// find the link down and return at once.
    bool setModulePins(const QList<int> &values, QString *problem);

private:
    // The open connection, as the link's thread hands it over.
    struct Connection {
        int descriptor = -1;
        bool tcp = true;
        ExchangeMachine machine;
    };

    void setReason(const QString &why);
    void takeOver();
    bool takeHanded();
    void readBetween();
    bool waitForBytes(qint64 until);
    bool sendAll(const QByteArray &bytes);
    void lose(Trouble why);
    void closeAll(const QString &why);
    qint64 now() const { return clock.elapsed(); }

    const LinkOptions chosen;
    QThread thread;
    QObject *anchor = nullptr;
    // On the link's thread: connecting and reconnecting.
    Link *link = nullptr;
    // On the link's thread: a reboot holds the link closed, so a loss reported
    // meanwhile does not reconnect it early.
    bool heldForReboot = false;
    // A connection the link's thread opened and no call has taken yet.
    std::mutex handLock;
    std::optional<Connection> handed;
    // One call at a time: the connection the calls drive, under `calls`.
    std::mutex calls;
    Connection held;
    // What one read takes in: a reply is at most 4 KiB, a flood comes in these pieces.
    std::array<char, 16 * 1024> inbox{};
    QElapsedTimer clock;
    std::atomic<bool> up{false};
    std::atomic<int> sessions{0};
    std::atomic<Trouble> lastTrouble{Trouble::None};
    mutable std::mutex reasonLock;
    QString reason;
    // One reboot at a time; exchanges go on meanwhile.
    std::mutex reboots;
};

} // namespace engine

#endif
