// SPDX-License-Identifier: MIT
#ifndef ENGINE_EXCHANGEMACHINE_H
#define ENGINE_EXCHANGEMACHINE_H

#include "engine/types.h"
#include "engine/wiretrace.h"

#include "protocol/linkrules.h"

#include <QByteArray>

namespace engine {

/// The exchanges of one link as a state machine without a socket or a clock:
/// it is fed the supply's bytes, the ends of its waits and the link's close,
/// each with the time in ms, and says what to write, when its next wait ends
/// and what each exchange brought. Link drives it from a socket and one timer,
/// ServerLink and the panel block on the socket until its deadline; the fuzz
/// target drives it from a script.
///
/// Every rule is the panel's, from protocol/linkrules.h: an overdue line of the last
/// exchange is waited for (and thrown away) before the next command goes out,
/// what came between exchanges is thrown away, the reply is collected by
/// ReplyCollector under its kind's waits, and LinkHealth keeps the verdict.
/// While unkeyed replies are not trusted (LinkHealth::trustCheckBefore()), an
/// unkeyed exchange first reads the slew rate, whose "#MRSR:" key the supply
/// guarantees, so its own key restores the trust before the unkeyed command goes out.
class ExchangeMachine
{
public:
    enum class Phase {
        Idle,      ///< between exchanges
        LateLine,  ///< waiting for the last exchange's overdue line
        Collecting ///< the command went out; collecting its reply
    };

    explicit ExchangeMachine(int answerWaitMs = protocol::defaultAnswerWaitMs);

    /// The answer wait, kept to its range.
    void setAnswerWait(int ms);
    int answerWait() const { return waitMs; }
    /// Bounds a reading's whole collection, and the wait for its late line
    /// before the next command, by one answer wait (true) or by the panel's
    /// readingWaits and lateLineBoundMs (false, the default).
    void setReadingWithinAnswerWait(bool within) { readingWaitCount = within ? 1 : readingWaits; }
    /// Hands a relied-on reply over with whatever followed its CR in the same
    /// reads (true), for the panel, whose handlers parse it, instead of its
    /// line alone (false, the default).
    void setWholeReadsKept(bool kept) { wholeReads = kept; }
    /// Keeps a reading collecting through all its waits until its CR comes
    /// (true), for the panel, which reads only whole lines, instead of ending
    /// it at the first silent wait once part of it came (false, the default).
    void setReadingLinesAwaited(bool awaited) { linesAwaited = awaited; }

    /// A fresh link: nothing overdue, a healthy record.
    void reset();
    /// The connection probe to write now: the test command, traced as an
    /// exchange of its own.
    QByteArray probe();
    /// The connection probe was answered with these bytes.
    void probed(const QByteArray &bytes);

    /// Starts an exchange; false (and nothing changes) unless the phase is Idle.
    bool begin(const QByteArray &command, Kind kind, qint64 now);
    /// Bytes from the supply.
    void bytes(const QByteArray &chunk, qint64 now);
    /// The wait asked for by deadline() ended.
    void timeout(qint64 now);
    /// The link closed under the machine (by the peer or by a failure).
    void closed(qint64 now);
    /// The command went out only now, its writer having paused around the
    /// write: the reply's waits count from here. Nothing changes unless the
    /// phase is Collecting.
    void restartWaits(qint64 now);

    /// The command to write now, once; empty when there is none.
    QByteArray takeSend();
    /// When timeout() is due, in the same ms as now; -1 when no wait runs.
    qint64 deadline() const { return due; }
    /// True once an exchange ended and its reply waits to be taken.
    bool done() const { return finished; }
    /// The most bytes thrown away between two exchanges (a drain, a late-line
    /// wait): a burst within it is read off, a stream beyond it left unread.
    static constexpr int drainLimit = 32 * protocol::replyLimit;
    /// True between exchanges once more than drainLimit came: the link floods,
    /// and what follows waits unread until the next exchange.
    bool drainFull() const { return stage == Phase::Idle && drained > drainLimit; }
    /// The ended exchange's reply; the machine is Idle again.
    Reply takeReply();

    Phase phase() const { return stage; }
    /// The command of the exchange in progress.
    const QByteArray &command() const { return sentCommand; }
    Kind kind() const { return exchangeKind; }
    const protocol::LinkHealth &health() const { return record; }
    protocol::LinkVerdict verdict() const { return record.verdict(); }
    /// What closes the link after the exchange that just ended: a flood,
    /// silence, lines that begin and never end, or more lines owed than the
    /// record can count; None while it may stay up.
    Trouble lossVerdict() const;

    /// Names the link in the wire trace and gives its trace a sink besides
    /// the category; the machine's copies share both and the exchange count.
    void traceAs(const QString &link, std::shared_ptr<WireSink> sink = {});

    /// The answer waits a reading's whole collection may take.
    static constexpr int readingWaits = protocol::readingWaits;

private:
    void trace(WireDirection direction, const QByteArray &bytes, bool idle = false) const;
    void hear(qint64 now);
    void account(qint64 now);
    void send(qint64 now);
    void finish(qint64 now, Trouble closedTrouble = Trouble::None);
    void armCollecting(qint64 now);
    qint64 lateLineWait() const;

    int waitMs = protocol::defaultAnswerWaitMs;
    int readingWaitCount = readingWaits;
    bool wholeReads = false;
    bool linesAwaited = false;
    protocol::LinkHealth record;
    Phase stage = Phase::Idle;
    QByteArray sentCommand;
    Kind exchangeKind = Kind::Reading;
    protocol::ReplyCollector collector;
    QByteArray pendingWrite;
    qint64 due = -1;
    qint64 phaseStart = 0;
    qint64 attemptStart = 0;
    qint64 lastData = -1;
    // The start of the present stretch waited without a byte.
    qint64 quietFrom = 0;
    int attempts = 0;
    int drained = 0;
    bool trustedAtStart = true;
    // The keyed check before an untrusted unkeyed exchange runs; the command waits here.
    bool checking = false;
    int checks = 0;
    bool checkKeyed = false;
    // The last exchange's overdue line came while this one waited for it.
    bool lateLineCame = false;
    // The command itself went out (a keyed check before it does not count).
    bool commandSent = false;
    QByteArray checkedCommand;
    bool finished = false;
    Reply result;
    std::shared_ptr<WireTrace> wire = std::make_shared<WireTrace>();
    // The exchange the trace names: the probe's or the last begun.
    qint64 exchangeNumber = 0;
    QByteArray exchangeCommand;
};

} // namespace engine

#endif
