// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "netconfig/setupport.h"
#include "protocol/address.h"
#include "protocol/modulescript.h"

#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

void VisualPolvane::on_apply_new_ip_button_clicked()
{
    if (!activeSocket)
        return;
    const QAbstractSocket::SocketState state = activeSocket->state();
    if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState)
        return;

    // A module given an empty or malformed address can no longer be reached at all.
    if (!protocol::numericIpv4(ui.new_ip_lineEdit->text())) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"), tr("Invalid new IP address"),
                             QMessageBox::Ok);
        return;
    }
    // The module to change is the one at the address as written, never one that another
    // reading of the text names; blanks around it are no part of it. The new address is sent
    // as typed, so it may have none.
    const QString oldAddress = ui.old_ip_lineEdit->text().trimmed();
    if (!protocol::numericIpv4(oldAddress)) {
        warnNotNumericAddress(oldAddress);
        return;
    }

    if (state == QAbstractSocket::ConnectedState) {
        activeSocket->close();
        pollTimer->stop();
    }

    if (tcpUdpStep != 0 || newIpStep != 0) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Another procedure is running"), QMessageBox::Ok);
        return;
    }

    newIpTimer->start(150);
    newIpStep = 1;
}

void VisualPolvane::new_ip()
{
    static panel::SetupRun run;
    panel::runSetupTick(run,
                        {newIpStep, newIpTimer, ui.new_ip_progressBar, ui.statusbar, configSocket,
                         this, ui.old_ip_lineEdit->text().trimmed(),
                         [this] { return protocol::ipChangeScript(ui.new_ip_lineEdit->text()); },
                         tr("IP address set successfully")});
}
