// SPDX-License-Identifier: MIT
#include "protocol/linkrules.h"

#include "protocol/commands.h"

namespace devlink {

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

} // namespace

LinkVerdict linkVerdict(qint64 quietMs, int quietExchanges, int floodedExchanges)
{
    if (floodedExchanges >= floodedLinkExchanges)
        return LinkVerdict::Flooding;
    if (quietMs >= silentLinkMs && quietExchanges >= silentLinkExchanges)
        return LinkVerdict::Silent;
    return LinkVerdict::Healthy;
}

void LinkHealth::finish(bool complete)
{
    lateLine = !complete;
    floodedExchanges = floodedNow ? floodedExchanges + 1 : 0;
    quietExchanges = heardNow ? 0 : quietExchanges + 1;
    heardNow = false;
    floodedNow = false;
}

LinkVerdict LinkHealth::verdict(qint64 quietMs) const
{
    return linkVerdict(quietMs, quietExchanges, floodedExchanges);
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
    const QByteArray keyword = keywordOf(reply);
    if (keyword.size() < 2 || !keyword.startsWith('#'))
        return false;
    const QByteArray named = keyword.mid(1);
    return named != keywordOf(command) && isCommandKeyword(named);
}

ReplyCollector::ReplyCollector(const QByteArray &sent) : command(sent) {}

void ReplyCollector::add(const QByteArray &chunk)
{
    collected += chunk;
    int end = 0;
    while ((end = collected.indexOf('\r')) >= 0 && isStaleReply(collected.left(end), command)) {
        // A CR LF supply's LF belongs to the stale line as well.
        if (end + 1 < collected.size() && collected.at(end + 1) == '\n')
            ++end;
        collected.remove(0, end + 1);
    }
    if (collected.size() > replyLimit) {
        collected.truncate(replyLimit);
        discarded = true;
    }
}

} // namespace devlink
