// SPDX-License-Identifier: MIT
#include "app/elidedtext.h"

#include <QFontMetrics>
#include <QLabel>

namespace panel {

void showElided(QLabel *label, const QString &text, int width)
{
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

int textRoom(const QLabel *label)
{
    // The maximum width, not the present one: a label that is not laid out yet is not at its
    // final width, while the form fixes the maximum for good. Half an x on each side is the
    // indent a framed label keeps.
    return label->maximumWidth() - 2 * (label->frameWidth() + label->margin()) -
           label->fontMetrics().horizontalAdvance(QLatin1Char('x'));
}

} // namespace panel
