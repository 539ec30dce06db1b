// SPDX-License-Identifier: MIT
#include "engine/delivery.h"

namespace engine {

// Turns an ended or cut-off exchange into its reply and the link's fate, taking the loss from the
// caller or else from the machine's own record.
Delivery deliver(ExchangeMachine &machine, Trouble gone, qint64 now)
{
    Delivery delivery;
    const bool relied = machine.kind() != Kind::Command;
    if (gone != Trouble::None) {
        machine.closed(now);
        // Must be read first, since takeReply() and reset() both clear the finished flag.
        delivery.ended = machine.done();
        if (delivery.ended)
            delivery.reply = machine.takeReply();
        else
            delivery.reply.trouble = gone;
        machine.reset();
        delivery.down = gone;
        if (delivery.ended && relied)
            delivery.replyTrouble = delivery.reply.trouble;
        return delivery;
    }
    delivery.ended = true;
    delivery.reply = machine.takeReply();
    if (relied)
        delivery.replyTrouble = delivery.reply.trouble;
    delivery.down = machine.lossVerdict();
    if (delivery.down != Trouble::None) {
        // The loss is the trouble of what the link brings from here on.
        delivery.replyTrouble = delivery.down;
        // An unanswered Command on a silent link arrives with None, as finish() sets NoAnswer only
        // for the other kinds, and leaves with NoAnswer.
        if (delivery.reply.trouble == Trouble::None)
            delivery.reply.trouble = delivery.down;
    }
    return delivery;
}

} // namespace engine
