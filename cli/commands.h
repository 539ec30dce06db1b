// SPDX-License-Identifier: MIT
#ifndef POLVANE_COMMANDS_H
#define POLVANE_COMMANDS_H

#include "context.h"

#include <QStringList>

// The commands; each takes its own arguments, its name first.
namespace cli {

/// status: one snapshot of every supply named.
Exit runStatus(const Context &context, const QStringList &arguments);
/// on, off, reset, stop-ramp: one acknowledged command.
Exit runSwitch(const Context &context, const QStringList &arguments);
/// set-current A: a direct set or a ramp, and optionally the wait until it is reached.
Exit runSetCurrent(const Context &context, const QStringList &arguments);
/// slew-rate [R]: reads or sets the ramp's slew rate.
Exit runSlewRate(const Context &context, const QStringList &arguments);
/// wait: until a condition on the supply holds, or the wait times out.
Exit runWait(const Context &context, const QStringList &arguments);
/// watch: samples every supply named until the duration ends or Ctrl-C.
Exit runWatch(const Context &context, const QStringList &arguments);
/// mem read, mem write, mem diff: the parameter cells.
Exit runMemory(const Context &context, const QStringList &arguments);
/// reboot [--wait]: the pin sequence that restarts the supply.
Exit runReboot(const Context &context, const QStringList &arguments);
/// module protocol tcp|udp, module ip NEW: the module's setup procedures.
Exit runModule(const Context &context, const QStringList &arguments);
/// mac: the MAC address the host's neighbour table holds for the supply.
Exit runMac(const Context &context, const QStringList &arguments);

} // namespace cli

#endif
