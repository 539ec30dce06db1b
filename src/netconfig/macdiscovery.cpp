// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "engine/hostmac.h"

void VisualPolvane::getMacAddress()
{
    const QString mac = engine::hostMacAddress(ui.ip_lineEdit->text().trimmed());
    // An empty result shows as "unknown" instead of leaving the label blank.
    ui.MACaddres_label->setText(mac.isEmpty() ? QStringLiteral("unknown") : mac);
}
