// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "netconfig/hostmac.h"

void VisualPolvane::getMacAddress()
{
    const QString mac = netconfig::hostMacAddress(ui.ip_lineEdit->text().trimmed());
    ui.MACaddres_label->setText(mac.isEmpty() ? QStringLiteral("unknown") : mac);
}
