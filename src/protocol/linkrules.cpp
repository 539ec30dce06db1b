// SPDX-License-Identifier: MIT
#include "protocol/linkrules.h"

#include "protocol/commands.h"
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
                               bool tailDue)
    : sent(command), skipping(tailDue)
{
    const QByteArray own = keywordOf(command);
    for (const QByteArray &earlier : overdue) {
        const QByteArray keyword = keywordOf(earlier);
        if (!keyword.isEmpty() && keyword != own && !overdueKeywords.contains(keyword))
            overdueKeywords.append(keyword);
    }
}

bool ReplyCollector::isDropped(const QByteArray &line) const
{
    if (isStaleReply(line, sent))
        return true;
    const QByteArray keyword = answeredKeyword(line);
    if (overdueKeywords.contains(keyword) || isOtherAnswer(keyword))
        return true;
    return ownKeyOnly && !hasOwnKey(line + '\r', sent);
}

QByteArray ReplyCollector::answeredKeyword(const QByteArray &line)
{
    QByteArray keyword = keywordOf(line.mid(lineStart(line)));
    if (keyword.startsWith('#'))
        keyword.remove(0, 1);
    return keyword;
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
        const int end = chunk.indexOf('\r');
        // The line being dropped is bounded as a reply is.
        skipped += end < 0 ? chunk.size() : end;
        if (skipped > replyLimit)
            discarded = true;
        if (end < 0)
            return;
        skipping = false;
        collected += chunk.mid(end + 1);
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
        if (end < 0 || !isDropped(collected.left(end)))
            break;
        const QByteArray line = collected.left(end);
        const QByteArray keyword = answeredKeyword(line);
        if (isStaleReply(line, sent)) {
            ++stale;
        } else if (overdueKeywords.contains(keyword)) {
            if (!overdueSeen.contains(keyword))
                overdueSeen.append(keyword);
            ++late;
        } else if (isOtherAnswer(keyword)) {
            ++late;
        } else {
            // Held to its own key, a line that names no command of its own:
            // this command's answer, unreadable.
            ++stale;
            ownUnreadable = true;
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
    // the LF of a CR LF ends nothing and begins nothing.
    for (const char c : bytes) {
        if (c == '\r')
            tail = false;
        else if (c != '\n')
            tail = true;
    }
}

void LinkHealth::settleOverdue(const QByteArray &line)
{
    QByteArray keyword = keywordOf(line.mid(lineStart(line)));
    if (keyword.startsWith('#'))
        keyword.remove(0, 1);
    for (int i = int(overdue.size()) - 1; i >= 0 && !keyword.isEmpty(); --i) {
        if (keywordOf(overdue.at(i)) == keyword)
            overdue.removeAt(i);
    }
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
    if (reply.complete())
        unended = 0;
    const bool complete = reply.complete() || reply.overflowed();
    // An answer only shown is waited for when it has begun and not ended.
    lateLine = lateKind == ExchangeKind::Command ? !reply.bytes().isEmpty() && !complete
                                                 : !reply.complete();
    // An answer only shown is not waited for when nothing came: it may come any time.
    if (lateKind == ExchangeKind::Command && !reply.heard())
        trusted = false;
    if (lateKind != ExchangeKind::Unkeyed && hasOwnKey(reply.bytes(), reply.command())) {
        keyed = true;
        // Its own key proves the link in step, unless the same command is
        // overdue: then this may be the earlier one's late answer, which
        // settles that one, so the next reply with its key proves it.
        const int before = int(overdue.size());
        for (int i = before - 1; i >= 0; --i) {
            if (keywordOf(overdue.at(i)) == keywordOf(reply.command()))
                overdue.removeAt(i);
        }
        if (overdue.size() == before)
            trusted = true;
    }
    for (const QByteArray &keyword : reply.overdueDroppedKeywords()) {
        for (int i = overdue.size() - 1; i >= 0; --i) {
            if (keywordOf(overdue.at(i)) == keyword)
                overdue.removeAt(i);
        }
    }
    // What the reply holds beyond its first CR may end inside the next
    // line: the rest of that is still to come. (The rest of a reply cut short
    // is the late line, waited for on its own.)
    tail = reply.droppingTail();
    const int end = reply.bytes().indexOf('\r');
    if (end >= 0 && end + 1 < reply.bytes().size()) {
        tail = false;
        discard(reply.bytes().mid(end + 1));
    }
    if (!reply.complete() && !reply.unreadableAnswerDropped()) {
        overdue.removeAll(reply.command());
        overdue.append(reply.command());
        while (overdue.size() > overdueKept)
            overdue.removeFirst();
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
    // Whatever its kind, a line overdue beyond the bound may yet come, into an
    // unkeyed reply that cannot tell it from its own.
    if (lateLine)
        trusted = false;
    if (lateLine && lateBegun)
        ++unended;
    lateLine = false;
}

QByteArray LinkHealth::trustCheckBefore(const QByteArray &command) const
{
    if (trusted || exchangeKind(command) != ExchangeKind::Unkeyed)
        return QByteArray();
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
