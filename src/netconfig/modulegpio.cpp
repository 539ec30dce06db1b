// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/address.h"
#include "protocol/modulescript.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QProgressBar>
#include <QTcpSocket>

bool VisualPolvane::set_Xport_gpio(int value, QProgressBar *progressBar)
{
    // After File > Quit there is no module socket left to drive the pins with.
    if (!configSocket)
        return false;

    // The pins of the module at the address as written, never of one that another reading of
    // the text names: a reboot must not reach another supply.
    const QString typed = ui.ip_lineEdit->text().trimmed();
    const std::optional<quint32> address = protocol::numericIpv4(typed);
    if (!address) {
        warnNotNumericAddress(typed);
        return false;
    }

    const int start = progressBar->value();

    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
        configSocket->disconnectFromHost();
        configSocket->close();
        configSocket->connectToHost(QHostAddress(*address), protocol::controlPort,
                                    QIODevice::ReadWrite);
        connected = configSocket->waitForConnected(15000);
    }
    if (!connected) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Connection to port 77f0h refused"), QMessageBox::Ok);
        return false;
    }

    const QList<QByteArray> messages = protocol::pinMessages(value);
    for (int i = 0; i < messages.size(); ++i) {
        panel::drain(configSocket);
        panel::send(configSocket, messages.at(i));
        // The answer only paces the messages; it is never looked at.
        configSocket->waitForReadyRead(15000);
        progressBar->setValue(start + i);
    }
    configSocket->close();
    return true;
}
