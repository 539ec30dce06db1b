// SPDX-License-Identifier: MIT
#include "protocol/linkrules.h"

#include "protocol/commands.h"
#include "protocol/replyfields.h"
#include "protocol/timing.h"

namespace protocol {

namespace {

// Every command the panel sends, so that only a reply naming one of them
// counts as another command's.
const char *const commandSet[] = {
    get_slewrate,  set_slewrate, set_passw,    write_mem_n,  read_mem_n,
    read_firm_ver, read_volt,    read_status,  read_dc_link, read_Shunt_temp,
    read_Mos_temp, stop_ramp,    ramp_current, set_current,  read_c,
    reset_ps,      on,           test,         off};

bool isCommandKeyword(const QByteArray &keyword)
{
    for (const char *command : commandSet) {
        if (keywordOf(QByteArray(command)) == keyword)
            return true;
    }
    return false;
}

// The commands whose answer is only shown, never relied on.
const char *const unreliedCommands[] = {on,          off,          reset_ps, ramp_current,
                                        set_current, set_slewrate, test};
// The commands answered without a key whose answer is relied on.
const char *const unkeyedCommands[] = {read_mem_n, write_mem_n, set_passw};

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The position of the first byte that is not a CR or LF.
int lineStart(const QByteArray &bytes)
{
    int at = 0;
    while (at < bytes.size() && isLineEnd(bytes.at(at)))
        ++at;
    return at;
}

// The keyword a line answers with: its own, after any CR or LF bytes that
// lead it, without a "#".
QByteArray answeredKeyword(const QByteArray &line)
{
    QByteArray keyword = keywordOf(line.mid(lineStart(line)));
    if (keyword.startsWith('#'))
        keyword.remove(0, 1);
    return keyword;
}

// The most of a line kept to tell what it answers.
constexpr int keptLineStart = 64;

int owedIndex(const QList<QByteArray> &owed, const QByteArray &keyword)
{
    for (int i = 0; i < owed.size(); ++i) {
        if (keywordOf(owed.at(i)) == keyword)
            return i;
    }
    return -1;
}

bool owes(const QList<QByteArray> &owed, const QByteArray &keyword)
{
    return owedIndex(owed, keyword) >= 0;
}

// Remembers commands given up, within the record's bound.
void giveUp(QList<QByteArray> &givenUp, const QList<QByteArray> &commands)
{
    for (const QByteArray &command : commands) {
        if (command.isEmpty())
            continue;
        if (givenUp.size() >= LinkHealth::overdueKept)
            givenUp.removeFirst();
        givenUp.append(command);
    }
}

enum class Settled { Nothing, Owed, GivenUp };

// The one rule by which a whole line settles what is owed (see
// LinkHealth::overdueCommands()) or was given up (givenUpCommands()).
Settled settleLine(QList<QByteArray> &owed, QList<QByteArray> &givenUp, const QByteArray &line)
{
    if (lineStart(line) == line.size())
        return Settled::Nothing;
    const QByteArray keyword = answeredKeyword(line);
    if (!isCommandKeyword(keyword)) {
        if (owed.isEmpty())
            return Settled::Nothing;
        owed.removeFirst();
        return Settled::Owed;
    }
    const int at = owedIndex(owed, keyword);
    if (at >= 0) {
        giveUp(givenUp, owed.mid(0, at));
        owed.erase(owed.begin(), owed.begin() + at + 1);
        return Settled::Owed;
    }
    const int given = owedIndex(givenUp, keyword);
    if (given < 0)
        return Settled::Nothing;
    givenUp.removeAt(given);
    return Settled::GivenUp;
}

} // namespace

LinkVerdict linkVerdict(qint64 quietWaitMs, int floodedExchanges)
{
    if (floodedExchanges >= floodedLinkExchanges)
        return LinkVerdict::Flooding;
    if (quietWaitMs >= silentLinkMs)
        return LinkVerdict::Silent;
    return LinkVerdict::Healthy;
}

ExchangeKind exchangeKind(const QByteArray &command)
{
    const QByteArray keyword = keywordOf(command);
    for (const char *unkeyed : unkeyedCommands) {
        if (keywordOf(QByteArray(unkeyed)) == keyword)
            return ExchangeKind::Unkeyed;
    }
    for (const char *unrelied : unreliedCommands) {
        if (keywordOf(QByteArray(unrelied)) == keyword)
            return ExchangeKind::Command;
    }
    return ExchangeKind::Reading;
}

QByteArray keywordOf(const QByteArray &line)
{
    int end = line.size();
    for (const char stop : {':', '\r', '\n'}) {
        const int at = line.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return line.left(end);
}

bool isStaleReply(const QByteArray &reply, const QByteArray &command)
{
    const QByteArray keyword = keywordOf(reply.mid(lineStart(reply)));
    if (keyword.size() < 2 || !keyword.startsWith('#'))
        return false;
    const QByteArray named = keyword.mid(1);
    return named != keywordOf(command) && isCommandKeyword(named);
}

bool hasOwnKey(const QByteArray &reply, const QByteArray &command)
{
    const int start = lineStart(reply);
    if (reply.indexOf('\r', start) < 0)
        return false;
    QByteArray keyword = keywordOf(reply.mid(start));
    if (keyword.startsWith('#'))
        keyword.remove(0, 1);
    return !keyword.isEmpty() && keyword == keywordOf(command);
}

ReplyCollector::ReplyCollector(const QByteArray &command, const QByteArray &overdue)
    : ReplyCollector(command, overdue.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{overdue})
{
}

ReplyCollector::ReplyCollector(const QByteArray &command, const QList<QByteArray> &overdue,
                               bool tailDue, const QList<QByteArray> &givenUp)
    : sent(command), owedLeft(overdue), givenUpLeft(givenUp), tailWasDue(tailDue), skipping(tailDue)
{
}

ReplyCollector::LineUse ReplyCollector::use(const QByteArray &line) const
{
    const QByteArray keyword = answeredKeyword(line);
    // An owed command's answer comes before any later command's, this one's too.
    if (isCommandKeyword(keyword) && owes(owedLeft, keyword))
        return LineUse::Owed;
    // However late, it is no other command's answer. (One of the same
    // command's is taken as the reply: counted in order, it is.)
    if (isCommandKeyword(keyword) && keyword != keywordOf(sent) && owes(givenUpLeft, keyword))
        return LineUse::GivenUp;
    if (isStaleReply(line, sent))
        return LineUse::Stale;
    if (isOtherAnswer(keyword))
        return LineUse::Late;
    if (ownKeyOnly && !hasOwnKey(line + '\r', sent)) {
        // A line naming no command: the answer of the oldest command owed, or
        // else this command's own: its refusal, for a command that may be
        // refused, and unreadable otherwise.
        if (!owedLeft.isEmpty())
            return LineUse::Owed;
        return exchangeKind(sent) != ExchangeKind::Reading && isRefusal(line) ? LineUse::Reply
                                                                              : LineUse::Unreadable;
    }
    return LineUse::Reply;
}

int ReplyCollector::ownKeyInTail(const QByteArray &seen, int end) const
{
    // A line that never ended, a flood, is followed by the supply's next
    // answer on the same line: where this command's own key begins, that
    // answer does, and the count of what is owed still tells whose it is.
    // Cells and the password are answered without a key, so their tail runs
    // to its CR.
    const QByteArray keyword = keywordOf(sent);
    if (keyword.isEmpty() || exchangeKind(sent) == ExchangeKind::Unkeyed)
        return -1;
    const int at = int(seen.indexOf(keyword + ':'));
    if (at < 0 || at >= end)
        return -1;
    return at > 0 && seen.at(at - 1) == '#' ? at - 1 : at;
}

bool ReplyCollector::isOtherAnswer(const QByteArray &keyword) const
{
    // A reading's reply names its own command or none; cells and the
    // password are answered without a key, so any text is theirs.
    return exchangeKind(sent) == ExchangeKind::Reading && keyword != keywordOf(sent) &&
           isCommandKeyword(keyword);
}

void ReplyCollector::add(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    anyByte = true;
    if (skipping) {
        const QByteArray seen = tailCarry + chunk;
        const int carried = int(tailCarry.size());
        const int end = int(seen.indexOf('\r', carried));
        const int keyAt = ownKeyInTail(seen, end < 0 ? int(seen.size()) : end);
        const int stop = keyAt >= 0 ? keyAt : end;
        // The line being dropped is bounded as a reply is.
        skipped += stop < 0 ? chunk.size() : qMax(0, stop - carried);
        if (skipped > replyLimit)
            discarded = true;
        if (stop < 0) {
            tailCarry = seen.right(keywordOf(sent).size() + 1);
            return;
        }
        skipping = false;
        tailCarry.clear();
        collected += seen.mid(keyAt >= 0 ? keyAt : end + 1);
    } else {
        collected += chunk;
    }
    const bool unkeyed = exchangeKind(sent) == ExchangeKind::Unkeyed;
    for (;;) {
        // What leads the reply ends an earlier line; a lone CR is an empty
        // cell's whole answer, though.
        int start = 0;
        while (start < collected.size() && isLineEnd(collected.at(start)) &&
               !(unkeyed && collected.at(start) == '\r'))
            ++start;
        collected.remove(0, start);
        const int end = collected.indexOf('\r');
        if (end < 0)
            break;
        const QByteArray line = collected.left(end);
        const LineUse lineUse = use(line);
        if (lineUse == LineUse::Reply)
            break;
        switch (lineUse) {
        case LineUse::Owed: {
            const QByteArray keyword = answeredKeyword(line);
            const QByteArray answered =
                isCommandKeyword(keyword) ? keyword : keywordOf(owedLeft.first());
            if (!overdueSeen.contains(answered))
                overdueSeen.append(answered);
            owedLines.append(line.left(keptLineStart));
            settleLine(owedLeft, givenUpLeft, line);
            ++late;
            break;
        }
        case LineUse::GivenUp:
            owedLines.append(line.left(keptLineStart));
            settleLine(owedLeft, givenUpLeft, line);
            ++late;
            break;
        case LineUse::Stale:
            ++stale;
            break;
        case LineUse::Late:
            ++late;
            break;
        case LineUse::Unreadable:
            // Held to its own key, a line that names no command of its own:
            // this command's answer, unreadable.
            ++stale;
            ownUnreadable = true;
            break;
        case LineUse::Reply:
            break;
        }
        collected.remove(0, end + 1);
    }
    if (collected.size() > replyLimit) {
        collected.truncate(replyLimit);
        discarded = true;
    }
}

void LinkHealth::hear()
{
    quietWait = 0;
    heardNow = true;
}

void LinkHealth::discard(const QByteArray &bytes)
{
    // Inside a line once a byte other than CR or LF came after the last CR;
    // the LF of a CR LF ends nothing and begins nothing. Each whole line
    // thrown away settles what it answers.
    for (const char c : bytes) {
        if (c == '\r') {
            tail = false;
            settleOverdue(discardedLine);
            discardedLine.clear();
            continue;
        }
        if (c != '\n')
            tail = true;
        if (discardedLine.size() < keptLineStart)
            discardedLine += c;
    }
}

void LinkHealth::settleOverdue(const QByteArray &line)
{
    settle(line);
}

bool LinkHealth::settle(const QByteArray &line)
{
    return settleLine(overdue, givenUp, line) == Settled::Owed;
}

void LinkHealth::owe(const QByteArray &command)
{
    if (overdue.size() >= overdueKept)
        overfull = true;
    else
        overdue.append(command);
}

void LinkHealth::closeExchange()
{
    floodedExchanges = floodedNow ? floodedExchanges + 1 : 0;
    floodedNow = false;
    quietExchanges = heardNow ? 0 : quietExchanges + 1;
    heardNow = false;
}

void LinkHealth::finish(bool complete)
{
    lateLine = !complete;
    lateKind = ExchangeKind::Reading;
    closeExchange();
}

void LinkHealth::finish(const ReplyCollector &reply)
{
    lateKind = exchangeKind(reply.command());
    // A line begun: this reply's own, or the rest of one thrown away that
    // still came without its end.
    lateBegun = !reply.bytes().isEmpty() || (reply.droppingTail() && reply.heard());
    // A line begun with the command's own key is its answer, whatever of it
    // is still to come.
    const QByteArray head = reply.bytes().mid(lineStart(reply.bytes()));
    lateOwnHead = lateKind != ExchangeKind::Unkeyed && !reply.complete() && head.contains(':') &&
                  answeredKeyword(head) == keywordOf(reply.command());
    lateCommand = reply.command();
    if (reply.complete())
        unended = 0;
    const bool complete = reply.complete() || reply.overflowed();
    // An answer only shown is waited for when it has begun and not ended.
    lateLine = lateKind == ExchangeKind::Command ? !reply.bytes().isEmpty() && !complete
                                                 : !reply.complete();
    // The lines in the order they came: the end of one thrown away before
    // the command went out, those dropped as owed answers, then the reply.
    if (reply.tailEnded())
        settleOverdue(discardedLine);
    if (!reply.droppingTail())
        discardedLine.clear();
    bool ownSettled = false;
    for (const QByteArray &line : reply.owedLinesDropped()) {
        if (settle(line))
            ownSettled = ownSettled || answeredKeyword(line) == keywordOf(reply.command());
    }
    // A reply whose line did not come whole is owed it, however much came;
    // a line that names no command was its own, unreadable.
    bool owed = !reply.complete() && !reply.unreadableAnswerDropped();
    bool sure = false;
    if (lateKind != ExchangeKind::Unkeyed && hasOwnKey(reply.bytes(), reply.command())) {
        keyed = true;
        if (owes(overdue, keywordOf(reply.command()))) {
            // Collected without the record: an earlier one's late answer.
            settleOverdue(reply.bytes());
            owed = true;
            ownSettled = true;
        } else {
            giveUp(givenUp, overdue);
            overdue.clear();
            sure = true;
        }
    } else if (reply.complete() && !overdue.isEmpty()) {
        // A line without its key may be the oldest owed command's: counted so,
        // this command stays owed its own.
        owed = true;
    }
    if (owed)
        owe(reply.command());
    // Its own command's line came, and it was an earlier one's: one behind.
    if (sure || overdue.isEmpty())
        behind = 0;
    else if (owed && ownSettled)
        ++behind;
    // What the reply holds beyond its first CR may end inside the next
    // line: the rest of that is still to come. (The rest of a reply cut short
    // is the late line, waited for on its own.)
    tail = reply.droppingTail();
    const int end = reply.bytes().indexOf('\r');
    if (end >= 0 && end + 1 < reply.bytes().size()) {
        tail = false;
        discard(reply.bytes().mid(end + 1));
    }
    closeExchange();
}

int LinkHealth::lateLineWaitMs(int answerWaitMs) const
{
    return lateKind == ExchangeKind::Command ? qMin(answerWaitMs, lateLineBoundMs)
                                             : lateLineBoundMs;
}

void LinkHealth::lateLineMissed()
{
    // Its own line has begun, unless the line begun is an earlier one's of
    // the same command: no line with its key is owed any more, only the rest
    // of that one, which names no command.
    const QByteArray keyword = keywordOf(lateCommand);
    const int at = int(overdue.lastIndexOf(lateCommand));
    if (lateLine && lateOwnHead && at >= 0 && !owes(overdue.mid(0, at), keyword))
        overdue[at] = QByteArray();
    if (lateLine && lateBegun)
        ++unended;
    lateLine = false;
}

QByteArray LinkHealth::trustCheckBefore(const QByteArray &command) const
{
    if (unkeyedTrusted() || exchangeKind(command) != ExchangeKind::Unkeyed)
        return QByteArray();
    // A check whose own command is owed would only settle that one: the
    // firmware version read, keyed too, stands in for it then.
    if (owes(overdue, keywordOf(QByteArray(get_slewrate))) &&
        !owes(overdue, keywordOf(QByteArray(read_firm_ver))))
        return QByteArray(read_firm_ver);
    return QByteArray(get_slewrate);
}

LinkVerdict LinkHealth::verdict() const
{
    return linkVerdict(quietWait, floodedExchanges);
}

LinkVerdict LinkHealth::verdict(qint64 quietMs) const
{
    if (floodedExchanges >= floodedLinkExchanges)
        return LinkVerdict::Flooding;
    return quietMs >= silentLinkMs && quietExchanges >= 4 ? LinkVerdict::Silent
                                                          : LinkVerdict::Healthy;
}

qint64 silentLinkAt(qint64 lastByteAt, qint64 askedAt, int answerWaitMs)
{
    if (askedAt < 0)
        return -1;
    const qint64 collection = qMin<qint64>(silentLinkMs, qint64(readingWaits) * answerWaitMs);
    return qMax(lastByteAt + silentLinkMs, askedAt + collection);
}

} // namespace protocol
