// SPDX-License-Identifier: MIT
#ifndef ELIDEDTEXT_H
#define ELIDEDTEXT_H

#include <QString>

class QLabel;

namespace panel {

/// Shows text in label, cut at the right with an ellipsis where it is wider than width pixels
/// in the label's font; a cut text keeps the whole of it in the label's tool tip, and a text
/// that fits clears the tool tip.
void showElided(QLabel *label, const QString &text, int width);

/// The width a fixed-width value display has for its text, inside its frame and margins.
int textRoom(const QLabel *label);

} // namespace panel

#endif
