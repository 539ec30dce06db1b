// SPDX-License-Identifier: MIT
#include "supply/tint.h"

namespace panel {

// The protocol rules this code applies.
using namespace protocol;

QColor tintColour(Tint tint)
{
    switch (tint) {
    case Tint::On:
        return QColor(30, 250, 30);
    case Tint::Fault:
        return QColor(255, 126, 126);
    case Tint::Warning:
        return QColor(250, 250, 60);
    case Tint::Neutral:
        break;
    }
    return QColor(235, 235, 255);
}

} // namespace panel
