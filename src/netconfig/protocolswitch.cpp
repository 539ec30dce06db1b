#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "netconfig/setupport.h"

#include <QElapsedTimer>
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
    static QElapsedTimer t_program;
    static int progress = 0;
    static int cycle = 0;

    // File > Quit takes the module socket away; a step left behind just ends.
    if (!configSocket || tcpUdpStep == 0 || tcpUdpStep > 12) {
        tcpUdpTimer->stop();
        tcpUdpStep = 0;
        ui.tcp_progressBar->setValue(0);
        return;
    }

    const auto advance = [this]() {
        ui.tcp_progressBar->setValue(progress);
        ++progress;
    };
    const auto send = [this](const char *line) {
        return netconfig::sendSetupItem(configSocket, t_program, QByteArray(line), 50);
    };
    // The counter is set to its end before any box opens: ticks keep coming
    // inside the box's event loop and must find nothing left to do.
    const auto lost = [this]() {
        tcpUdpStep = 100;
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Connection to port 9999 lost"), QMessageBox::Ok);
    };

    switch (tcpUdpStep) {
    case 1:
        t_program.start();
        progress = 2;
        ui.tcp_progressBar->setValue(1);
        ui.statusbar->clearMessage();
        tcpUdpStep = 2;
        return;
    case 2:
        if (!netconfig::connectSetupPort(configSocket, ui.ip_lineEdit->text(), 6000)) {
            tcpUdpStep = 100;
            QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                                 tr("Connection to port 9999 refused"), QMessageBox::Ok);
            return;
        }
        if (!send("\r\n"))
            return lost();
        advance();
        tcpUdpStep = 3;
        return;
    case 3:
        if (!send("\r\n"))
            return lost();
        advance();
        tcpUdpStep = 4;
        return;
    case 4:
        if (!send("1\r\n"))
            return lost();
        advance();
        tcpUdpStep = 5;
        return;
    case 5:
        for (int i = 0; i < 4; ++i) {
            advance();
            if (!send("\r\n"))
                return lost();
        }
        advance();
        tcpUdpStep = 6;
        return;
    case 6: {
        const bool tcp = ui.tcp_radioButton->isChecked();
        if (!send(tcp ? "c0\r\n" : "cc\r\n"))
            return lost();
        advance();
        advance();
        tcpUdpStep = tcp ? 8 : 7;
        return;
    }
    case 7:
        if (!send("01\r\n"))
            return lost();
        advance();
        tcpUdpStep = 8;
        return;
    case 8:
    case 9:
        for (int i = 0; i < 8; ++i) {
            if (!send("\r\n"))
                return lost();
            advance();
        }
        ++tcpUdpStep;
        return;
    case 10:
        if (!send("9\r\n"))
            return lost();
        advance();
        configSocket->close();
        tcpUdpStep = 11;
        return;
    case 11:
        // The module restarts after saving; these ticks give it the time.
        ++progress;
        t_program.start();
        devlink::waitUntilElapsed(t_program, 40);
        if (cycle <= 39) {
            advance();
            ++cycle;
        } else {
            cycle = 1;
            tcpUdpStep = 12;
        }
        return;
    case 12:
        tcpUdpStep = 100;
        QMessageBox::information(this, QStringLiteral("Visual Polvane"),
                                 tr("Protocol set successfully"), QMessageBox::Ok);
        return;
    }
}
