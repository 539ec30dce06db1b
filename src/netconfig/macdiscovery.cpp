// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "app/elidedtext.h"

#include "engine/hostmac.h"

void VisualPolvane::getMacAddress()
{
    const QString mac = engine::hostMacAddress(ui.ip_lineEdit->text().trimmed());
    panel::showElided(ui.MACaddres_label, mac.isEmpty() ? QStringLiteral("unknown") : mac,
                      panel::textRoom(ui.MACaddres_label));
}
