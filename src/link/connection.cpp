#include "app/visualpolvane.h"

#include "protocol/commands.h"

#include "link/exchange.h"
#include "protocol/replyfields.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

void VisualPolvane::on_connect_button_clicked()
{
    on_apply_ip_button_clicked();
}

void VisualPolvane::on_apply_ip_button_clicked()
{
    if (!activeSocket)
        return;

    const QAbstractSocket::SocketState state = activeSocket->state();
    if (state == QAbstractSocket::ConnectedState) {
        activeSocket->close();
        pollTimer->stop();
        return;
    }
    if (state != QAbstractSocket::UnconnectedState)
        return;

    // A port text outside 1..65535 would otherwise wrap to some other port or to 0.
    quint16 port = 0;
    if (!devlink::parsePort(ui.ip_port_lineEdit->text(), &port)) {
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr("Invalid port number"),
                             QMessageBox::Ok);
        return;
    }
    const QHostAddress address(ui.ip_lineEdit->text());

    activeSocket = tcpSocket;
    ui.conn_type_label->setText(QStringLiteral("TCP"));
    connect(activeSocket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
            SLOT(setTcpState()), Qt::UniqueConnection);
    activeSocket->connectToHost(address, port, QIODevice::ReadWrite);
    if (!activeSocket->waitForConnected(3000)) {
        // A host that stays silent leaves the attempt pending; it must not
        // complete later behind the UDP link's back.
        activeSocket->abort();
        activeSocket = udpSocket;
        ui.conn_type_label->setText(QStringLiteral("UDP"));
        connect(activeSocket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), this,
                SLOT(setTcpState()), Qt::UniqueConnection);
        activeSocket->connectToHost(address, port, QIODevice::ReadWrite);
    }

    if (!devlink::probe(activeSocket, 1000)) {
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr("Connection host refused"),
                             QMessageBox::Ok);
        if (activeSocket)
            activeSocket->close();
        return;
    }

    readMem(27);
    get_slew_rate();
    connInfoLabel.setText(ui.conn_type_label->text() + QStringLiteral(": ") + deviceIdentification);
    ui.old_ip_lineEdit->setText(ui.ip_lineEdit->text());
    ui.new_ip_lineEdit->setText(ui.ip_lineEdit->text());
    getMacAddress();
    initTimers();
    commandQueue.append(devlink::CodeFirmwareVersion);
    on_read_mem_button_clicked();
}
