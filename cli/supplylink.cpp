// SPDX-License-Identifier: MIT
#include "supplylink.h"

#include "context.h"

#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/replyfields.h"

namespace cli {

// Wraps one engine link to a supply and turns its replies into what the one-shot commands report.
// Each exchange passes through noted(), which remembers the first trouble of a run, so a failure
// line built later by withTrouble() names the cause. On top of that sit acknowledged commands
// sorted into an Ack, and cell and password requests returned as text with a trust flag.
// openLink() joins the settings for a host, opens the link and reports a failure itself.
engine::Reply SupplyLink::exchange(const QByteArray &command, engine::Kind kind)
{
    return noted(link.exchange(command, kind));
}

engine::Reply SupplyLink::noted(const engine::Reply &reply)
{
    // Once the link is down, what brought it down says more than that nothing was sent.
    const auto told = [](engine::Trouble trouble) {
        return trouble != engine::Trouble::None && trouble != engine::Trouble::NotConnected;
    };
    // The first trouble of a run is its cause; what follows from it (stale
    // keys after a flood, a close after a reset) is kept out of the line.
    if (told(reply.trouble)) {
        if (lastTrouble == engine::Trouble::None)
            lastTrouble = reply.trouble;
    } else if (link.isOpen()) {
        // A reply without trouble on an open link ends the run, so the next trouble counts as a
        // new cause.
        lastTrouble = engine::Trouble::None;
    } else if (lastTrouble == engine::Trouble::None && told(link.failure())) {
        // The reply itself tells nothing here and no cause is remembered yet, so the link's own
        // reason for being down is taken.
        lastTrouble = link.failure();
    }
    return reply;
}

QString SupplyLink::troubleWords() const
{
    return lastTrouble == engine::Trouble::None ? QString() : engine::troubleText(lastTrouble);
}

QString SupplyLink::withTrouble(const QString &message) const
{
    const QString words = troubleWords();
    return words.isEmpty() ? message : message + QStringLiteral(": ") + words;
}

SupplyLink::SupplyLink(const engine::LinkOptions &options)
    : address(options.host), port(options.port), link(options)
{
}

engine::LinkOptions linkOptions(const Context &context, const QString &host)
{
    engine::LinkOptions options;
    const NamedSupply named = context.named.value(host);
    options.host = host;
    // A named supply's own setting goes before the context's, field by field: one that names only
    // a port still gets the context's transport and wait.
    options.port = named.port.value_or(context.port);
    options.transport = named.transport.value_or(context.transport);
    options.answerWaitMs = named.answerWaitMs.value_or(context.answerWaitMs);
    return options;
}

bool SupplyLink::open()
{
    // Cleared first, so failure() is empty after a successful open() instead of repeating an
    // earlier attempt.
    why.clear();
    if (link.open())
        return true;
    switch (link.failure()) {
    case engine::Trouble::Refused:
        why = tr("port %1 refuses the connection").arg(port);
        break;
    case engine::Trouble::Unreachable:
        why = tr("the network to it is unreachable");
        break;
    case engine::Trouble::NoTestAnswer:
        why = tr("silent: no answer to the test command on port %1").arg(port);
        break;
    default:
        why = link.failureText();
        break;
    }
    return false;
}

QByteArray SupplyLink::reading(const char *command)
{
    const engine::Reply reply = exchange(QByteArray(command), engine::Kind::Reading);
    return reply.usable() ? reply.bytes : QByteArray();
}

Ack SupplyLink::command(const QByteArray &command)
{
    const engine::Reply reply = noted(link.acknowledgement(command));
    const QByteArray bytes = reply.usable() ? reply.bytes : QByteArray();
    // Kept before the answer is sorted, so lastAnswer() also holds the text of a refused or
    // unkeyed answer.
    answerText = QString::fromUtf8(bytes).trimmed();
    if (bytes.isEmpty())
        return link.closedAfterSending() ? Ack::ClosedAfterSending : Ack::NoReply;
    // Tested before the keyword, so a refusal is never reported as Unkeyed.
    if (protocol::isRefusal(bytes))
        return Ack::Refused;
    const QByteArray key = protocol::keywordOf(bytes.trimmed());
    const QByteArray asked = protocol::keywordOf(command);
    // A peer that echoes what it is sent (a setup dialogue) is no supply.
    if (bytes.contains('\0') || !bytes.contains('\r') || bytes.trimmed() == command.trimmed() ||
        (key != asked && key != '#' + asked))
        return Ack::Unkeyed;
    return echoesOtherValue(command, bytes) ? Ack::OtherValue : Ack::Accepted;
}

CellAnswer SupplyLink::unkeyed(const QByteArray &request)
{
    const engine::Reply reply = exchange(request, engine::Kind::Unkeyed);
    CellAnswer answer;
    // An untrusted reply is still handed on with its text; the caller has to look at this flag
    // before using the value.
    answer.trusted = reply.trusted;
    // A reply cut by a NUL byte holds no value of the cell's: it counts as none.
    if (reply.complete && !reply.bytes.contains('\0'))
        answer.reply = QString::fromUtf8(reply.bytes);
    return answer;
}

CellAnswer SupplyLink::readCell(int cell)
{
    return unkeyed(protocol::readCellRequest(cell));
}

CellAnswer SupplyLink::writeCell(int cell, const QString &value)
{
    return unkeyed(protocol::writeCellRequest(cell, value));
}

CellAnswer SupplyLink::password(const QString &password)
{
    return unkeyed(protocol::passwordRequest(password));
}

bool SupplyLink::keyedCheck()
{
    const engine::BlockingLink::Check check = link.keyedCheck();
    noted(check.reply);
    // A failed check overwrites the word too, so checkedStatus() is empty until a later check
    // succeeds.
    lastStatus = check.statusWord;
    return lastStatus.has_value();
}

std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host, QString *why)
{
    auto link = std::make_unique<SupplyLink>(linkOptions(context, host));
    if (link->open())
        return link;
    // Reported here, so a caller that gets null only has to choose its exit code, as runWait()
    // does.
    reportFailure(host, link->failure());
    if (why)
        *why = link->failure();
    return nullptr;
}

} // namespace cli
