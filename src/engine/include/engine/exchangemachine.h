// SPDX-License-Identifier: MIT
#ifndef ENGINE_EXCHANGEMACHINE_H
#define ENGINE_EXCHANGEMACHINE_H

#include "engine/types.h"

#include "protocol/linkrules.h"

#include <QByteArray>

namespace engine {

/// The exchanges of one link as a state machine without a socket or a clock:
/// it is fed the supply's bytes, the ends of its waits and the link's close,
/// each with the time in ms, and says what to write, when its next wait ends
/// and what each exchange brought. Link drives it from a socket and one timer;
/// the fuzz target drives it from a script.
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

    explicit ExchangeMachine(int answerWaitMs = 50);

    /// The answer wait, kept to its range.
    void setAnswerWait(int ms);
    int answerWait() const { return waitMs; }
    /// Bounds a reading's whole collection, and the wait for its late line
    /// before the next command, by one answer wait (true) or by the panel's
    /// 20 waits and lateLineBoundMs (false, the default).
    void setReadingWithinAnswerWait(bool within) { readingWaitCount = within ? 1 : readingWaits; }

    /// A fresh link: nothing overdue, a healthy record.
    void reset();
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

    /// The command to write now, once; empty when there is none.
    QByteArray takeSend();
    /// When timeout() is due, in the same ms as now; -1 when no wait runs.
    qint64 deadline() const { return due; }
    /// True once an exchange ended and its reply waits to be taken.
    bool done() const { return finished; }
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

    /// The answer waits a reading's whole collection may take.
    static constexpr int readingWaits = 20;

private:
    void hear(qint64 now);
    void account(qint64 now);
    void send(qint64 now);
    void finish(qint64 now, Trouble closedTrouble = Trouble::None);
    void armCollecting(qint64 now);
    qint64 lateLineWait() const;

    int waitMs = 50;
    int readingWaitCount = readingWaits;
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
    QByteArray checkedCommand;
    bool finished = false;
    Reply result;
};

} // namespace engine

#endif
