// SPDX-License-Identifier: MIT
#ifndef HOSTMAC_H
#define HOSTMAC_H

#include <QString>

namespace netconfig {

/// The MAC address the host's neighbour table holds for address, found with
/// the host's ping, ip and arp; an empty text when there is none, and without
/// running a tool when address is not one isToolAddress accepts.
QString hostMacAddress(const QString &address);

} // namespace netconfig

#endif
