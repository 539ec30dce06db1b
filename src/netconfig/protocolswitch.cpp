// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "netconfig/setupport.h"

#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>

void VisualPolvane::on_apply_tcp_udp_button_clicked()
{
    if (!activeSocket)
        return;
    const QAbstractSocket::SocketState state = activeSocket->state();
    if (state == QAbstractSocket::ConnectedState) {
        activeSocket->close();
        pollTimer->stop();
    } else if (state != QAbstractSocket::UnconnectedState) {
        return;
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
    static netconfig::SetupRun run;
    netconfig::runSetupTick(
        run, {tcpUdpStep, tcpUdpTimer, ui.tcp_progressBar, ui.statusbar, configSocket, this,
              ui.ip_lineEdit->text(),
              [this] { return netconfig::protocolSwitchScript(ui.tcp_radioButton->isChecked()); },
              tr("Protocol set successfully")});
}
