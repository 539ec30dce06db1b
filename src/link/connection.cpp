// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "protocol/commands.h"

#include "link/exchange.h"
#include "protocol/address.h"
#include "protocol/cells.h"
#include "protocol/replyfields.h"
#include "protocol/timing.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

void VisualPolvane::on_connect_button_clicked()
{
    on_apply_ip_button_clicked();
}

void VisualPolvane::attachSocket(QAbstractSocket *socket)
{
    connect(socket, &QAbstractSocket::stateChanged, this, &VisualPolvane::setTcpState,
            Qt::UniqueConnection);
    connect(socket, &QAbstractSocket::errorOccurred, this, &VisualPolvane::linkFailed,
            Qt::UniqueConnection);
}

void VisualPolvane::linkFailed(QAbstractSocket::SocketError error)
{
    // Every wait that runs out reports a time-out; only real failures count,
    // and only on the socket of the present link.
    if (error == QAbstractSocket::SocketTimeoutError || sender() != activeSocket)
        return;
    // A refused datagram can leave a UDP socket that Qt has dropped, with no
    // state change; close it as a dropped TCP link closes.
    if (activeSocket == udpSocket && activeSocket->state() != QAbstractSocket::UnconnectedState)
        activeSocket->close();
    if (activeSocket->state() == QAbstractSocket::UnconnectedState && shownConnected)
        setTcpState();
}

bool VisualPolvane::checkLink()
{
    if (!activeSocket)
        return false;
    if (activeSocket->state() != QAbstractSocket::ConnectedState) {
        if (shownConnected)
            setTcpState();
        return false;
    }
    const engine::Trouble loss = panel::linkLoss(activeSocket);
    if (loss == engine::Trouble::None)
        return true;
    // Closed before the box opens, so nothing more is sent while it is shown.
    const qint64 quietS = panel::silenceMs(activeSocket) / 1000;
    activeSocket->close();
    pollTimer->stop();
    silenceTimer->stop();
    QString why = tr("The supply sends data without pause: the link is closed.");
    if (loss == engine::Trouble::NoAnswer)
        why = tr("No reply from the supply for %1 s: the link is closed.").arg(quietS);
    else if (loss == engine::Trouble::Unended)
        why = tr("The supply's replies never end: the link is closed.");
    else if (loss == engine::Trouble::OutOfStep)
        why = tr("The supply's answers are out of step: the link is closed.");
    else if (loss == engine::Trouble::StaleKeys)
        why = tr("The supply's replies belong to another command: the link is closed.");
    QMessageBox::warning(this, QStringLiteral("Visual Polvane"), why, QMessageBox::Ok);
    return false;
}

void VisualPolvane::on_apply_ip_button_clicked()
{
    if (!activeSocket)
        return;

    const QAbstractSocket::SocketState state = activeSocket->state();
    if (state == QAbstractSocket::ConnectedState) {
        activeSocket->close();
        pollTimer->stop();
        silenceTimer->stop();
        return;
    }
    // A link still connecting, or one whose exchange is still winding up
    // after its close, is left alone.
    if (state != QAbstractSocket::UnconnectedState || panel::exchangeRunning())
        return;

    // A port text outside 1..65535 would otherwise wrap to some other port or to 0.
    quint16 port = 0;
    if (!protocol::parsePort(ui.ip_port_lineEdit->text(), &port)) {
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr("Invalid port number"),
                             QMessageBox::Ok);
        return;
    }
    // The address exactly as written: a text that some reader would take for another address
    // (127.0.0.010 for 127.0.0.8) connects to nothing.
    const QString typed = ui.ip_lineEdit->text().trimmed();
    const std::optional<quint32> ipv4 = protocol::numericIpv4(typed);
    if (!ipv4) {
        warnNotNumericAddress(typed);
        return;
    }
    const QHostAddress address(*ipv4);

    // Nothing pressed for an earlier link may reach this one, which may be
    // another supply; this connection queues its own codes below.
    commandQueue.clear();
    readRowCursor = 0;
    writeRowCursor = 0;
    currentTurn = false;
    linkStatusWord.reset();
    linkStatusUnreadable = false;
    // The first reads wait as long as the operator asked, not the start-up 50 ms; the fields
    // are corrected by initTimers once the supply has answered, so a failed attempt leaves them
    // as they are.
    answerWait = protocol::clampedTiming(ui.ans_wait_lineEdit->text(), protocol::answerWaitMinMs,
                                         protocol::answerWaitMaxMs)
                     .value;

    activeSocket = tcpSocket;
    ui.conn_type_label->setText(QStringLiteral("TCP"));
    attachSocket(activeSocket);
    activeSocket->connectToHost(address, port, QIODevice::ReadWrite);
    if (!activeSocket->waitForConnected(protocol::connectWaitMs)) {
        // A host that stays silent leaves the attempt pending; it must not
        // complete later behind the UDP link's back.
        activeSocket->abort();
        activeSocket = udpSocket;
        ui.conn_type_label->setText(QStringLiteral("UDP"));
        attachSocket(activeSocket);
        activeSocket->connectToHost(address, port, QIODevice::ReadWrite);
    }

    if (!panel::probe(activeSocket)) {
        // Closed first: the poll timer keeps ticking while the box is open.
        activeSocket->close();
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr("Connection host refused"),
                             QMessageBox::Ok);
        return;
    }

    readMem(protocol::identificationCell);
    if (!checkLink())
        return;
    get_slew_rate();
    if (!checkLink())
        return;
    showConnectionInfo(ui.conn_type_label->text() + QStringLiteral(": ") + deviceIdentification);
    // The address connected to, without the blanks the field may hold around it.
    ui.old_ip_lineEdit->setText(typed);
    ui.new_ip_lineEdit->setText(typed);
    getMacAddress();
    initTimers();
    commandQueue.append(protocol::CodeFirmwareVersion);
    on_read_mem_button_clicked();
}
