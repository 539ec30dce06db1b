// SPDX-License-Identifier: MIT
#ifndef ENGINE_MODULEIO_H
#define ENGINE_MODULEIO_H

class QAbstractSocket;

namespace engine {

/// Reads and discards everything the module's socket has pending, including
/// what reached the host but not Qt's buffer yet, for at most 100 ms against a
/// peer that keeps sending; the module ports' answers only pace their items.
void discardPending(QAbstractSocket *socket);

} // namespace engine

#endif
