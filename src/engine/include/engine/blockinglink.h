// SPDX-License-Identifier: MIT
#ifndef ENGINE_BLOCKINGLINK_H
#define ENGINE_BLOCKINGLINK_H

#include "engine/link.h"
#include "engine/types.h"

#include <QEventLoop>
#include <QObject>

#include <optional>

namespace engine {

/// A Link for one-shot commands: each call runs the link on a local event
/// loop of the calling thread until its outcome is in, so it returns within
/// the link's own bounds (the connection attempt, the exchange's waits, the
/// silence verdict). Other events of the thread keep being handled meanwhile.
class BlockingLink : public QObject
{
    Q_OBJECT
public:
    explicit BlockingLink(const LinkOptions &options, QObject *parent = nullptr);

    /// Connects and checks that the supply answers the test command; false,
    /// with failure() saying why (refused, no answer to the test command,
    /// unreachable), when it does not.
    bool open();
    /// Closes the link; open() may be called again.
    void close();
    bool isOpen() const { return core.isUp(); }

    /// One exchange; a reply with sent false when the link is not open. A
    /// link that the exchange finds silent or flooding is closed, and the
    /// exchanges after it return at once; so is a link whose replies keep
    /// coming without giving their command a whole line
    /// (protocol::unansweredRepliesToGiveUp).
    Reply exchange(const QByteArray &command, Kind kind);
    /// A command that is only acknowledged, with its acknowledgement or echo
    /// collected as a reading's reply is: the same waits, a reply split
    /// across segments gathered to its line end, lines of other commands
    /// dropped. A one-shot command reports what the supply answered, so the
    /// answer is relied on.
    Reply acknowledgement(const QByteArray &command) { return exchange(command, Kind::Reading); }

    /// True when the last exchange's command went out and the connection
    /// closed before its reply came whole: nothing shows that it arrived.
    bool closedAfterSending() const { return sentThenClosed; }

    /// What a keyed check found.
    struct Check {
        /// The status request's exchange.
        Reply reply;
        /// The status word it read; nothing when the check failed.
        std::optional<int> statusWord;
    };
    /// Shows that a supply speaks at the other end and that no earlier reply
    /// is still on its way: one status request answered with its own key
    /// (protocol::keyedStatusWord()).
    Check keyedCheck();
    /// True while the last keyed check holds and no unkeyed reply has been
    /// missed or distrusted since, so the next unkeyed reply is the command's own.
    bool inStep() const { return stepped; }

    /// Why the last open() failed or the link went down or was given up; None
    /// if none of that happened.
    Trouble failure() const { return givenUp != Trouble::None ? givenUp : core.lossReason(); }
    /// failure() in words.
    QString failureText() const { return troubleText(failure()); }
    /// The link underneath, for its options and counters.
    const Link &link() const { return core; }

private:
    Link core;
    QEventLoop loop;
    bool waiting = false;
    bool outcome = false;
    Reply last;
    bool stepped = false;
    bool sentThenClosed = false;
    // Replies in a row that came but gave their command no whole line.
    int unanswered = 0;
    // Why the link was given up for them.
    Trouble givenUp = Trouble::None;
};

} // namespace engine

#endif
