// SPDX-License-Identifier: MIT
#include "engine/exchangemachine.h"

#include "protocol/commands.h"
#include "protocol/timing.h"

namespace engine {

namespace {

// The panel's waits for an unkeyed reply, by command.

int unkeyedAttempts(const QByteArray &command)
{
    return protocol::unkeyedAttempts(command);
}

} // namespace

ExchangeMachine::ExchangeMachine(int answerWaitMs)
{
    setAnswerWait(answerWaitMs);
}

void ExchangeMachine::setAnswerWait(int ms)
{
    waitMs = qBound(protocol::answerWaitMinMs, ms, protocol::answerWaitMaxMs);
}

void ExchangeMachine::reset()
{
    record = protocol::LinkHealth();
    stage = Phase::Idle;
    pendingWrite.clear();
    due = -1;
    drained = 0;
    finished = false;
    checking = false;
}

QByteArray ExchangeMachine::probe()
{
    exchangeNumber = wire->nextExchange();
    exchangeCommand = protocol::test;
    trace(WireDirection::Sent, exchangeCommand);
    return exchangeCommand;
}

void ExchangeMachine::probed(const QByteArray &bytes)
{
    trace(WireDirection::Received, bytes);
    record.hear();
    // The test command's answer, as a command's: the rest of a line cut
    // short is waited for, and its key shows whether the supply keys replies.
    protocol::ReplyCollector answer(protocol::test);
    answer.add(bytes);
    record.finish(answer);
}

bool ExchangeMachine::begin(const QByteArray &command, Kind kind, qint64 now)
{
    if (stage != Phase::Idle || finished)
        return false;
    exchangeNumber = wire->nextExchange();
    exchangeCommand = command;
    sentCommand = command;
    exchangeKind = kind;
    checking = false;
    checks = 0;
    lateLineCame = false;
    commandSent = false;
    quietFrom = now;
    phaseStart = now;
    if (record.lateLineDue() && drained > drainLimit) {
        // What came since is more than any late line: no line is waited for in a flood.
        record.lateLineMissed();
    } else if (record.lateLineDue()) {
        // The line the last exchange gave up on may still come; it must not
        // become this command's reply.
        stage = Phase::LateLine;
        due = now + qMin<qint64>(lateLineWait(), record.silenceLeftMs());
        return true;
    }
    send(now);
    return true;
}

qint64 ExchangeMachine::lateLineWait() const
{
    const int wait = record.lateLineWaitMs(waitMs);
    // A server's reading stays within the answer wait, its wait for the last
    // reading's late line too: that line is keyed, and a collector drops it
    // wherever it comes. Cells and the password keep the whole bound.
    if (readingWaitCount == 1 && record.lateLineKind() == Kind::Reading)
        return qMin(wait, waitMs);
    return wait;
}

void ExchangeMachine::hear(qint64 now)
{
    record.hear();
    quietFrom = now;
}

void ExchangeMachine::account(qint64 now)
{
    if (now > quietFrom)
        record.waited(now - quietFrom);
    quietFrom = now;
}

void ExchangeMachine::send(qint64 now)
{
    if (exchangeKind == Kind::Unkeyed &&
        (checks == 0 || (checks < protocol::LinkHealth::trustChecks && checkKeyed))) {
        const QByteArray check = record.trustCheckBefore(sentCommand);
        if (!check.isEmpty()) {
            // Not trusted, once the overdue line's wait is over: a keyed check first.
            checking = true;
            ++checks;
            checkedCommand = sentCommand;
            sentCommand = check;
            exchangeKind = Kind::Reading;
        }
    }
    if (!checking)
        commandSent = true;
    account(now);
    // More than a reply's worth thrown away since the last command is a peer
    // that floods the link.
    if (drained > protocol::replyLimit)
        record.flood();
    drained = 0;
    stage = Phase::Collecting;
    collector = protocol::ReplyCollector(sentCommand, record.overdueCommands(),
                                         record.lineTailDue(), record.givenUpCommands());
    // A supply that keys its replies answers a reading with its own key; any
    // other line is some earlier command's, however late.
    if (exchangeKind == Kind::Reading && record.repliesKeyed())
        collector.requireOwnKey();
    trustedAtStart = record.unkeyedTrusted();
    pendingWrite = sentCommand;
    phaseStart = now;
    attemptStart = now;
    lastData = -1;
    attempts = 0;
    armCollecting(now);
}

void ExchangeMachine::armCollecting(qint64 now)
{
    qint64 end = 0;
    switch (exchangeKind) {
    case Kind::Reading:
        end = phaseStart + qint64(readingWaitCount) * waitMs;
        // Once part of the reply is in, one silent answer wait ends it.
        if (!linesAwaited && !collector.bytes().isEmpty() && lastData >= 0)
            end = qMin(end, lastData + waitMs);
        break;
    case Kind::Command:
        end = phaseStart + waitMs;
        break;
    case Kind::Unkeyed:
        end = attemptStart + waitMs;
        break;
    }
    // No wait runs past what the link may still wait without a byte.
    due = qMax(now, qMin(end, quietFrom + record.silenceLeftMs()));
}

void ExchangeMachine::bytes(const QByteArray &chunk, qint64 now)
{
    if (chunk.isEmpty())
        return;
    trace(WireDirection::Received, chunk, stage == Phase::Idle);
    hear(now);
    switch (stage) {
    case Phase::Idle:
        // Between exchanges: thrown away, counted, and an overdue line that
        // ends here is no longer waited for.
        record.discard(chunk);
        drained = int(qMin<qint64>(qint64(drained) + chunk.size(), drainLimit + 1));
        if (chunk.contains('\r'))
            record.lateLineDone();
        return;
    case Phase::LateLine:
        record.discard(chunk);
        drained = int(qMin<qint64>(qint64(drained) + chunk.size(), drainLimit + 1));
        if (chunk.contains('\r')) {
            record.lateLineDone();
            lateLineCame = true;
            send(now);
        } else if (drained > drainLimit) {
            // A peer that keeps sending past the drain's bound floods, and is
            // not read for the rest of the wait.
            record.lateLineMissed();
            send(now);
        }
        return;
    case Phase::Collecting:
        break;
    }
    collector.add(chunk);
    lastData = now;
    if (collector.overflowed())
        record.flood();
    switch (exchangeKind) {
    case Kind::Reading:
        if (collector.complete() || collector.overflowed()) {
            finish(now);
            return;
        }
        break;
    case Kind::Command:
        // Whatever the one wait brought, once anything is kept.
        if (!collector.bytes().isEmpty()) {
            finish(now);
            return;
        }
        break;
    case Kind::Unkeyed:
        // Each read that brought data uses up a wait, as in the panel.
        ++attempts;
        if (collector.complete() || collector.overflowed() ||
            attempts >= unkeyedAttempts(sentCommand)) {
            finish(now);
            return;
        }
        attemptStart = now;
        break;
    }
    armCollecting(now);
}

void ExchangeMachine::timeout(qint64 now)
{
    if (due < 0)
        return;
    switch (stage) {
    case Phase::Idle:
        due = -1;
        return;
    case Phase::LateLine:
        account(now);
        record.lateLineMissed();
        if (record.silenceLeftMs() <= 0 ||
            record.unendedExchanges() >= protocol::unendedLinkExchanges) {
            // The link is silent, or its lines never end: the command is not sent at all.
            stage = Phase::Collecting;
            collector = protocol::ReplyCollector(sentCommand);
            trustedAtStart = record.unkeyedTrusted();
            finish(now);
            return;
        }
        send(now);
        return;
    case Phase::Collecting:
        break;
    }
    account(now);
    if (exchangeKind == Kind::Unkeyed && record.silenceLeftMs() > 0) {
        ++attempts;
        if (attempts < unkeyedAttempts(sentCommand)) {
            attemptStart = now;
            armCollecting(now);
            return;
        }
    }
    finish(now);
}

void ExchangeMachine::closed(qint64 now)
{
    if (stage == Phase::Idle) {
        due = -1;
        return;
    }
    if (stage == Phase::LateLine) {
        // Nothing went out: the exchange ends unsent.
        stage = Phase::Collecting;
        collector = protocol::ReplyCollector(sentCommand);
        trustedAtStart = record.unkeyedTrusted();
        finish(now, Trouble::Closed);
        return;
    }
    finish(now,
           collector.heard() && !collector.complete() ? Trouble::ClosedMidReply : Trouble::Closed);
}

void ExchangeMachine::restartWaits(qint64 now)
{
    if (stage != Phase::Collecting)
        return;
    // The pause around the write was no wait for the supply's bytes.
    phaseStart = now;
    attemptStart = now;
    quietFrom = now;
    armCollecting(now);
}

void ExchangeMachine::finish(qint64 now, Trouble closedTrouble)
{
    account(now);
    record.finish(collector);
    if (checking) {
        // The keyed check is over; the unkeyed command goes out now, unless
        // the link closed or was judged meanwhile.
        checking = false;
        checkKeyed = protocol::hasOwnKey(collector.bytes(), sentCommand);
        sentCommand = checkedCommand;
        exchangeKind = Kind::Unkeyed;
        collector = protocol::ReplyCollector(sentCommand);
        if (closedTrouble == Trouble::None && lossVerdict() == Trouble::None) {
            quietFrom = now;
            phaseStart = now;
            if (record.lateLineDue()) {
                stage = Phase::LateLine;
                due = now + qMin<qint64>(lateLineWait(), record.silenceLeftMs());
                return;
            }
            send(now);
            return;
        }
        trustedAtStart = record.unkeyedTrusted();
    }
    Reply reply;
    reply.bytes = collector.bytes();
    reply.complete = collector.complete();
    reply.heard = collector.heard();
    // Only the command's own bytes count: not a check before it, nor a wait
    // for a late line that the link's close or silence ended.
    reply.sent = commandSent;
    reply.answersLate = !reply.complete && collector.bytes().isEmpty() &&
                        (collector.lateLines() > 0 || lateLineCame);
    reply.trusted = exchangeKind != Kind::Unkeyed || trustedAtStart;
    const bool reliedOn = exchangeKind != Kind::Command;
    if (collector.overflowed())
        // A line over the bound, or a whole line buried in what came after it.
        reply.trouble = reply.complete ? Trouble::Flood : Trouble::OverlongLine;
    else if (reply.bytes.contains('\0'))
        reply.trouble = Trouble::NulBytes;
    else if (closedTrouble == Trouble::ClosedMidReply)
        reply.trouble = closedTrouble;
    // Stale lines ahead of a whole reply cost nothing: the reply is its command's.
    else if (collector.staleLines() > 0 && !reply.complete)
        reply.trouble = Trouble::StaleKeys;
    else if (closedTrouble != Trouble::None && !reply.complete)
        reply.trouble = closedTrouble;
    else if (reliedOn && !reply.heard)
        reply.trouble = Trouble::NoAnswer;
    // A relied-on reply is its own line: what follows its CR belongs to no
    // command asked, and must not be read as part of this one.
    if (reliedOn && reply.complete && !wholeReads)
        reply.bytes.truncate(reply.bytes.indexOf('\r') + 1);
    if (reply.trouble == Trouble::None && record.verdict() == protocol::LinkVerdict::Flooding)
        reply.trouble = Trouble::Flood;
    if (reply.trouble == Trouble::None &&
        record.unendedExchanges() >= protocol::unendedLinkExchanges)
        reply.trouble = Trouble::Unended;
    result = reply;
    finished = true;
    stage = Phase::Idle;
    due = -1;
    pendingWrite.clear();
}

QByteArray ExchangeMachine::takeSend()
{
    QByteArray out;
    out.swap(pendingWrite);
    if (!out.isEmpty())
        trace(WireDirection::Sent, out);
    return out;
}

Reply ExchangeMachine::takeReply()
{
    finished = false;
    Reply out = result;
    result = Reply();
    return out;
}

Trouble ExchangeMachine::lossVerdict() const
{
    switch (record.verdict()) {
    case protocol::LinkVerdict::Flooding:
        return Trouble::Flood;
    case protocol::LinkVerdict::Silent:
        return Trouble::NoAnswer;
    case protocol::LinkVerdict::Healthy:
        break;
    }
    if (record.unendedExchanges() >= protocol::unendedLinkExchanges)
        return Trouble::Unended;
    // More lines owed than the record can count, or a link that stays behind:
    // which line answers what can no longer be told on this connection.
    return record.outOfStep() ? Trouble::OutOfStep : Trouble::None;
}

void ExchangeMachine::traceAs(const QString &link, std::shared_ptr<WireSink> sink)
{
    wire = std::make_shared<WireTrace>(link, std::move(sink));
}

void ExchangeMachine::trace(WireDirection direction, const QByteArray &bytes, bool idle) const
{
    wire->write(exchangeNumber, exchangeCommand, idle, direction, bytes);
}

} // namespace engine
