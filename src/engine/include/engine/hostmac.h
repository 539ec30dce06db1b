// SPDX-License-Identifier: MIT
#ifndef ENGINE_HOSTMAC_H
#define ENGINE_HOSTMAC_H

#include <QString>

namespace engine {

/// The MAC address the host's neighbour table holds for address, found with
/// the host's ping, ip and arp; an empty text when there is none, and without
/// running a tool when address is not one protocol::isToolAddress accepts.
QString hostMacAddress(const QString &address);

} // namespace engine

#endif
