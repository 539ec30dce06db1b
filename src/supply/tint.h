// SPDX-License-Identifier: MIT
#ifndef TINT_H
#define TINT_H

#include "protocol/statusword.h"

#include <QColor>

namespace supply {

/// The opaque colour of a tint.
QColor tintColour(Tint tint);

} // namespace supply

#endif
