// SPDX-License-Identifier: MIT
#ifndef POLVANE_SUPPLIES_H
#define POLVANE_SUPPLIES_H

#include "context.h"

#include <QStringList>

#include <optional>

namespace cli {

/// How the supplies were named on the command line and in the environment.
struct Selection {
    /// --host, --supply and --all as given.
    QStringList hosts;
    QStringList names;
    bool all = false;
    /// --inventory, empty when not given.
    QString inventory;
    /// The global options given on the command line, which win over the inventory's.
    bool portGiven = false;
    bool transportGiven = false;
    bool answerWaitGiven = false;
};

/// Sets the context's hosts and named supplies from the selection, or from POLVANE_HOST when
/// it names none; leaves the hosts empty when neither names a supply. Returns the exit status
/// to end with after a failure it reported: a host that is no numeric address, an inventory
/// that cannot be read, a name it does not hold.
std::optional<Exit> chooseSupplies(const Selection &selection, Context *context);

} // namespace cli

#endif
