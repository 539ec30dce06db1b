// SPDX-License-Identifier: MIT
#include "supplylink.h"

#include "context.h"

#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/readingformat.h"
#include "protocol/readings.h"

namespace cli {

namespace {

// Replies in a row that came but never gave this command a whole line (lines
// keyed with other commands, lines without an end), after which the link is
// given up: a one-shot command must not spend every exchange's waits on them.
constexpr int unendedRepliesToGiveUp = 3;

} // namespace

engine::Reply SupplyLink::exchange(const QByteArray &command, engine::Kind kind)
{
    const engine::Reply reply = link.exchange(command, kind);
    unended = reply.heard && !reply.complete ? unended + 1 : 0;
    if (unended >= unendedRepliesToGiveUp)
        link.close();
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
        lastTrouble = engine::Trouble::None;
    } else if (lastTrouble == engine::Trouble::None && told(link.failure())) {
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
    options.host = host;
    options.port = context.port;
    options.transport = context.transport;
    options.answerWaitMs = context.answerWaitMs;
    return options;
}

bool SupplyLink::open()
{
    stepped = false;
    unended = 0;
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
    const engine::Reply reply = exchange(command, engine::Kind::Command);
    const QByteArray bytes = reply.bytes;
    if (bytes.isEmpty())
        return Ack::NoReply;
    if (bytes.contains("NAK"))
        return Ack::Refused;
    const QByteArray key = protocol::keywordOf(bytes.trimmed());
    const QByteArray asked = protocol::keywordOf(command);
    // A peer that echoes what it is sent (a setup dialogue) is no supply.
    if (bytes.contains('\0') || !bytes.contains('\r') || bytes.trimmed() == command.trimmed() ||
        (key != asked && key != '#' + asked))
        return Ack::Unkeyed;
    return Ack::Accepted;
}

CellAnswer SupplyLink::unkeyed(const QByteArray &request)
{
    const engine::Reply reply = exchange(request, engine::Kind::Unkeyed);
    CellAnswer answer;
    answer.trusted = reply.trusted;
    // A reply cut by a NUL byte holds no value of the cell's: it counts as none.
    if (reply.complete && !reply.bytes.contains('\0'))
        answer.reply = QString::fromUtf8(reply.bytes);
    // A reply missed or not trusted leaves the next one in doubt until a keyed check.
    if (!reply.complete || !reply.trusted)
        stepped = false;
    return answer;
}

CellAnswer SupplyLink::readCell(int cell)
{
    return unkeyed(QByteArray(protocol::read_mem_n) + QByteArray::number(cell) + protocol::ender);
}

CellAnswer SupplyLink::writeCell(int cell, const QString &value)
{
    return unkeyed(QByteArray(protocol::write_mem_n) + QByteArray::number(cell) + ':' +
                   value.toUtf8() + protocol::ender);
}

CellAnswer SupplyLink::password(const QString &password)
{
    return unkeyed(QByteArray(protocol::set_passw) + password.toUtf8() + protocol::ender);
}

bool SupplyLink::keyedCheck()
{
    // One request only: a second one could leave its own reply over for the
    // next command, where a supply's in-order replies make the first one sure.
    lastStatus.reset();
    const engine::Reply reply = exchange(QByteArray(protocol::read_status), engine::Kind::Reading);
    const QByteArray key = protocol::keywordOf(reply.bytes.trimmed());
    const std::optional<int> word =
        protocol::statusWordFromReply(protocol::completeReplyText(reply.bytes));
    stepped = reply.usable() && (key == "MST" || key == "#MST") && !reply.bytes.contains('\0') &&
              word.has_value();
    if (stepped)
        lastStatus = word;
    return stepped;
}

std::unique_ptr<SupplyLink> openLink(const Context &context, const QString &host, QString *why)
{
    auto link = std::make_unique<SupplyLink>(linkOptions(context, host));
    if (link->open())
        return link;
    reportFailure(host, link->failure());
    if (why)
        *why = link->failure();
    return nullptr;
}

} // namespace cli
