// SPDX-License-Identifier: MIT
#ifndef TINT_H
#define TINT_H

#include "protocol/statusword.h"

#include <QColor>

namespace panel {

/// The opaque colour of a tint.
QColor tintColour(protocol::Tint tint);

} // namespace panel

#endif
