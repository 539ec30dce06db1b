// SPDX-License-Identifier: MIT
#include "engine/blockinglink.h"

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
    core.close();
    outcome = false;
    // Set before the core starts: a signal raised inside the call itself then clears it, and the
    // loop, which an earlier quit() would not stop, is never entered.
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
    Reply none;
    none.trouble = core.lossReason() == Trouble::None ? Trouble::NotConnected : core.lossReason();
    // A nested call made from an event handled during a running exchange ends here, before it can
    // overwrite the outer call's last and waiting.
    if (!core.isUp() || core.busy())
        return none;
    last = Reply();
    waiting = true;
    if (!core.exchange(command, kind))
        return none;
    while (waiting)
        loop.exec();
    return last;
}

} // namespace engine
