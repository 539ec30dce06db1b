#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/modulescript.h"
#include "netconfig/setupport.h"

#include <QElapsedTimer>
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
    if (!netconfig::isDottedIpv4(ui.new_ip_lineEdit->text())) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"), tr("Invalid new IP address"),
                             QMessageBox::Ok);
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
    static QElapsedTimer t_program;
    static int progress = 0;
    static int cycle = 0;

    // File > Quit takes the module socket away; a step left behind just ends.
    if (!configSocket || newIpStep == 0 || newIpStep > 12) {
        newIpTimer->stop();
        newIpStep = 0;
        ui.new_ip_progressBar->setValue(0);
        return;
    }

    const auto advance = [this](int by) {
        progress += by;
        ui.new_ip_progressBar->setValue(progress);
    };
    const auto send = [this](const QByteArray &item, int settleMs) {
        return netconfig::sendSetupItem(configSocket, t_program, item, settleMs);
    };
    // The counter is set to its end before any box opens: ticks keep coming
    // inside the box's event loop and must find nothing left to do.
    const auto lost = [this]() {
        newIpStep = 100;
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Connection to port 9999 lost"), QMessageBox::Ok);
    };

    switch (newIpStep) {
    case 1:
        t_program.start();
        progress = 3;
        ui.new_ip_progressBar->setValue(3);
        ui.statusbar->clearMessage();
        newIpStep = 2;
        return;
    case 2:
        if (!netconfig::connectSetupPort(configSocket, ui.old_ip_lineEdit->text(), 11000)) {
            newIpStep = 100;
            QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                                 tr("Connection to port 9999 refused"), QMessageBox::Ok);
            return;
        }
        if (!send("\r\n", 100))
            return lost();
        advance(3);
        newIpStep = 3;
        return;
    case 3:
        if (!send("\r\n", 100))
            return lost();
        advance(3);
        newIpStep = 4;
        return;
    case 4:
        if (!send("0\r\n", 100))
            return lost();
        advance(3);
        newIpStep = 5;
        return;
    case 5:
        if (!send(ui.new_ip_lineEdit->text().toLatin1(), 200))
            return lost();
        advance(3);
        newIpStep = 6;
        return;
    case 6:
        if (!send("\r\n", 100))
            return lost();
        advance(3);
        newIpStep = 7;
        return;
    case 7:
        if (!send("Y", 200))
            return lost();
        advance(3);
        newIpStep = 8;
        return;
    case 8:
        if (!send(netconfig::gatewayItem(ui.new_ip_lineEdit->text()), 200))
            return lost();
        advance(4);
        newIpStep = 9;
        return;
    case 9:
        if (!send("8\r\n", 200))
            return lost();
        advance(3);
        newIpStep = 10;
        return;
    case 10:
        for (int i = 0; i < 2; ++i) {
            if (!send("N", 200))
                return lost();
            advance(2);
        }
        newIpStep = 11;
        return;
    case 11:
        if (!send("9\r\n", 200))
            return lost();
        advance(3);
        configSocket->close();
        newIpStep = 12;
        return;
    case 12:
        // The module restarts at its new address after saving; these ticks give it the time.
        ++progress;
        t_program.start();
        devlink::waitUntilElapsed(t_program, 100);
        if (cycle <= 19) {
            advance(3);
        } else {
            newIpStep = 0;
            cycle = 0;
            ui.new_ip_progressBar->setValue(100);
            QMessageBox::information(this, QStringLiteral("Visual Polvane"),
                                     tr("IP address set successfully"), QMessageBox::Ok);
        }
        ++cycle;
        return;
    }
}
