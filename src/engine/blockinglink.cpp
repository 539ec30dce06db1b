// SPDX-License-Identifier: MIT
#include "engine/blockinglink.h"

#include "protocol/commands.h"
#include "protocol/readings.h"

namespace engine {

// Makes a signal-driven link callable as plain functions. A call sets the waiting flag, starts the
// work on the core and runs the local event loop; the handlers connected here store the result,
// clear the flag and quit the loop.
BlockingLink::BlockingLink(const LinkOptions &options, QObject *parent)
    : QObject(parent), core(options)
{
    connect(&core, &Link::opened, this, [this] {
        outcome = true;
        waiting = false;
        loop.quit();
    });
    connect(&core, &Link::openFailed, this, [this] {
        outcome = false;
        waiting = false;
        loop.quit();
    });
    connect(&core, &Link::replied, this, [this](const Reply &reply) {
        last = reply;
        waiting = false;
        loop.quit();
    });
}

bool BlockingLink::open()
{
    if (core.isUp())
        return true;
    stepped = false;
    unanswered = 0;
    givenUp = Trouble::None;
    core.close();
    outcome = false;
    waiting = true;
    core.open();
    while (waiting && core.state() != Link::State::Up)
        loop.exec();
    return core.isUp();
}

void BlockingLink::close()
{
    core.close();
}

Reply BlockingLink::exchange(const QByteArray &command, Kind kind)
{
    Reply reply;
    reply.trouble = failure() == Trouble::None ? Trouble::NotConnected : failure();
    if (core.isUp() && !core.busy()) {
        last = Reply();
        waiting = true;
        if (core.exchange(command, kind)) {
            while (waiting)
                loop.exec();
            reply = last;
        } else {
            waiting = false;
        }
    }
    sentThenClosed = reply.sent && !reply.complete && !core.isUp() &&
                     (reply.trouble == Trouble::Closed || reply.trouble == Trouble::ClosedMidReply);
    unanswered = reply.heard && !reply.complete ? unanswered + 1 : 0;
    if (unanswered >= protocol::unansweredRepliesToGiveUp && core.isUp()) {
        // The last reply's own trouble says why (stale keys, NUL bytes); lines
        // that only began say that they never end.
        givenUp = isReplyTrouble(reply.trouble) ? reply.trouble : Trouble::Unended;
        core.close();
    }
    // A reply missed or not trusted leaves the next one in doubt until a keyed check.
    if (kind == Kind::Unkeyed && (!reply.complete || !reply.trusted))
        stepped = false;
    return reply;
}

BlockingLink::Check BlockingLink::keyedCheck()
{
    // One request only: a second one could leave its own reply over for the
    // next command, where a supply's in-order replies make the first one sure.
    Check check;
    check.reply = exchange(QByteArray(protocol::read_status), Kind::Reading);
    if (check.reply.usable())
        check.statusWord = protocol::keyedStatusWord(check.reply.bytes);
    stepped = check.statusWord.has_value();
    return check;
}

} // namespace engine
