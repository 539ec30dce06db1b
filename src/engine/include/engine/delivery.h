// SPDX-License-Identifier: MIT
#ifndef ENGINE_DELIVERY_H
#define ENGINE_DELIVERY_H

#include "engine/exchangemachine.h"
#include "engine/types.h"

#include <optional>

namespace engine {

/// What an exchange that ended leaves to the link that ran it and to its caller.
struct Delivery {
    /// What the caller gets. Without an end of the machine's own (ended false)
    /// nothing was collected: it carries only the loss, with sent false.
    Reply reply;
    /// The machine ended the exchange with a reply of its own.
    bool ended = false;
    /// Why the link goes down with this exchange; None while it stays up.
    Trouble down = Trouble::None;
    /// The trouble the link reports for its replies from here on; empty when
    /// this exchange leaves it as it was.
    std::optional<Trouble> replyTrouble;
};

/// Takes the exchange out of machine once it is done or, when gone is not
/// None, once the connection went under it for that reason; the machine is
/// Idle afterwards, and reset when the connection went.
Delivery deliver(ExchangeMachine &machine, Trouble gone, qint64 now);

} // namespace engine

#endif
