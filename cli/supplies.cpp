// SPDX-License-Identifier: MIT
#include "supplies.h"

#include "protocol/address.h"
#include "protocol/inventory.h"

namespace cli {

namespace {

// The inventory at path, or the exit status after its problems were reported, each with the
// file and line.
std::optional<protocol::Inventory> readInventory(const QString &path, Exit *exit)
{
    // Both ways of returning nothing set *exit first: an unreadable file here, and at least one
    // parse problem below. The caller relies on that.
    QString problem;
    const std::optional<QString> text = protocol::readInventoryText(path, &problem);
    if (!text) {
        *exit = fileError(problem);
        return std::nullopt;
    }
    const protocol::Inventory inventory = protocol::parseInventory(*text);
    if (inventory.problems.isEmpty())
        return inventory;
    // Every problem is reported, not just the first, and the last one's status stays in *exit. One
    // bad entry is enough to yield no inventory at all.
    for (const protocol::InventoryProblem &each : inventory.problems)
        *exit = fileError(protocol::inventoryProblemText(path, each));
    return std::nullopt;
}

} // namespace

std::optional<Exit> chooseSupplies(const Selection &selection, Context *context)
{
    QStringList hosts = selection.hosts;
    QStringList names = selection.names;
    const QString fromEnvironment = qEnvironmentVariable("POLVANE_HOST").trimmed();
    // The variable counts only when the command line gives no host, no name and no --all; one
    // holding nothing but blanks counts as unset, because it was trimmed.
    const bool environmentUsed =
        hosts.isEmpty() && names.isEmpty() && !selection.all && !fromEnvironment.isEmpty();
    if (environmentUsed && protocol::numericIpv4(fromEnvironment))
        hosts << fromEnvironment;
    else if (environmentUsed && protocol::isSupplyName(fromEnvironment))
        names << fromEnvironment;
    else if (environmentUsed)
        return fileError(tr("POLVANE_HOST gives \"%1\": neither a numeric IPv4 address nor a "
                            "supply name")
                             .arg(fromEnvironment));
    for (const QString &address : hosts) {
        if (!protocol::numericIpv4(address))
            return usageError(protocol::notNumericIpv4Message(address));
    }
    // Plain addresses are stored before the inventory is touched, so a selection of hosts alone
    // works without an inventory file.
    context->hosts = hosts;
    if (names.isEmpty() && !selection.all)
        return std::nullopt;

    const QString path = protocol::inventoryPath(selection.inventory);
    Exit exit = Exit::Usage;
    const std::optional<protocol::Inventory> inventory = readInventory(path, &exit);
    if (!inventory)
        return exit;
    QList<protocol::InventorySupply> chosen;
    if (selection.all) {
        if (inventory->supplies.isEmpty())
            return fileError(tr("the inventory %1 names no supply").arg(path));
        chosen = inventory->supplies;
    }
    // One unknown name ends the whole selection, before any named supply has reached the context.
    for (const QString &name : names) {
        if (const std::optional<protocol::InventorySupply> supply = inventory->find(name)) {
            chosen << *supply;
            continue;
        }
        QStringList known;
        for (const protocol::InventorySupply &supply : inventory->supplies)
            known << supply.name;
        const QString near = closestName(name, known);
        const QString text = tr("the inventory %1 names no supply %2").arg(path, name);
        return usageError(near.isEmpty() ? text : text + tr("; did you mean %1?").arg(near));
    }
    // The map fills as the loop runs, so each supply is checked against those before it. A refusal
    // leaves the earlier ones in the context, so the caller must stop on the returned status.
    for (const protocol::InventorySupply &supply : chosen) {
        // The engine and the output tell supplies apart by their address.
        const auto earlier = context->named.constFind(supply.address);
        if (earlier != context->named.cend() && earlier->name != supply.name)
            return usageError(tr("%1 and %2 share the address %3; name one of them")
                                  .arg(earlier->name, supply.name, supply.address));
        NamedSupply named;
        named.name = supply.name;
        // A field is copied from the inventory only when its global option was not given.
        // Otherwise it keeps the default of NamedSupply, which leaves the command line's value in
        // force.
        if (!selection.portGiven)
            named.port = supply.port;
        if (!selection.transportGiven && supply.transport)
            named.transport = engine::transportOf(*supply.transport);
        if (!selection.answerWaitGiven)
            named.answerWaitMs = supply.answerWaitMs;
        context->named.insert(supply.address, named);
        context->hosts << supply.address;
    }
    return std::nullopt;
}

} // namespace cli
