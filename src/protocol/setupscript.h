// SPDX-License-Identifier: MIT
#ifndef SETUPSCRIPT_H
#define SETUPSCRIPT_H

#include <QByteArray>
#include <QList>
#include <QString>

// The two scripts the module's setup dialogue is driven with, item by item,
// as the panel's protocol switch and IP change send them.
namespace netconfig {

/// One item of a setup script and how long to let the module settle after it
/// when it answered within 200 ms.
struct SetupItem {
    QByteArray bytes;
    int settleMs = 0;
};

/// The protocol switch: menu 1, the protocol choice ("c0" for TCP; "cc" and
/// "01" for UDP), the remaining fields left as they are, then save with "9".
QList<SetupItem> protocolSwitchScript(bool tcp);

/// The IP change: menu 0, the new address with no line end, "Y", the gateway
/// item for that address, "8", two "N", then save with "9".
QList<SetupItem> ipChangeScript(const QString &newAddress);

/// The time the panel gives the module to restart once a script has saved.
constexpr int protocolSwitchRestartMs = 40 * (150 + 40);
constexpr int ipChangeRestartMs = 20 * (150 + 100);

} // namespace netconfig

#endif
