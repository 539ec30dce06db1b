// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "netconfig/setupport.h"
#include "protocol/address.h"

#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

void VisualPolvane::on_apply_tcp_udp_button_clicked()
{
    if (!activeSocket)
        return;
    const QAbstractSocket::SocketState state = activeSocket->state();
    if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState)
        return;
    // The module to switch is the one at the address as written, never one that another
    // reading of the text names; blanks around it are no part of it.
    const QString address = ui.ip_lineEdit->text().trimmed();
    if (!protocol::numericIpv4(address)) {
        warnNotNumericAddress(address);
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

    tcpUdpTimer->start(150);
    tcpUdpStep = 1;
}

void VisualPolvane::set_tcp_udp()
{
    static panel::SetupRun run;
    panel::runSetupTick(
        run, {tcpUdpStep, tcpUdpTimer, ui.tcp_progressBar, ui.statusbar, configSocket, this,
              ui.ip_lineEdit->text().trimmed(),
              [this] { return protocol::protocolSwitchScript(ui.tcp_radioButton->isChecked()); },
              tr("Protocol set successfully")});
}
