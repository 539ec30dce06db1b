// SPDX-License-Identifier: MIT
#ifndef ENGINE_BLOCKINGLINK_H
#define ENGINE_BLOCKINGLINK_H

#include "engine/link.h"
#include "engine/types.h"

#include <QEventLoop>
#include <QObject>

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
    /// exchanges after it return at once.
    Reply exchange(const QByteArray &command, Kind kind);

    /// Why the last open() failed or the link went down; None if neither happened.
    Trouble failure() const { return core.lossReason(); }
    /// failure() in words.
    QString failureText() const { return troubleText(core.lossReason()); }
    /// The link underneath, for its options and counters.
    const Link &link() const { return core; }

private:
    Link core;
    QEventLoop loop;
    bool waiting = false;
    bool outcome = false;
    Reply last;
};

} // namespace engine

#endif
