// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "app/elidedtext.h"
#include "memory/memtabledelegate.h"

#include <QHostAddress>
#include <QPushButton>
#include <QStatusBar>

// Mirrors the active socket's state onto the window. Only the unconnected and connected cases
// change captions, colours and enabled controls; the others just show a two-second message, so
// during closing, for example, the controls stay as the connected case left them until the socket
// reports that it is unconnected.
void VisualPolvane::setTcpState()
{
    // After File > Quit the window is going away; nothing is left to show.
    if (!activeSocket)
        return;

    switch (activeSocket->state()) {
    case QAbstractSocket::UnconnectedState:
        shownConnected = false;
        connInfoLabel.setPalette(QPalette(QColor(250, 250, 60)));
        showConnectionInfo(activeSocket->peerAddress().toString());
        ui.statusbar->showMessage(tr("Disconnect"), 2000);
        ui.apply_ip_button->setText(QStringLiteral("Connect"));
        ui.connect_button->setText(QStringLiteral("Connect"));
        ui.conn_type_label->hide();
        // An accepted password lasts for one connection: the caption and the flag are reset
        // together so that they agree when the next one starts.
        ui.set_pass_button->setText(QStringLiteral("Set Password"));
        passwordAccepted = false;
        // Placeholders replace the last device's values, which would otherwise still be on show
        // with no link.
        ui.firmware_version_label->setText(QStringLiteral("0.0"));
        ui.MACaddres_label->setText(QStringLiteral("00-00-00-00-00-00"));
        enableUiIfConnected(false);
        showReadingsStale();
        break;
    case QAbstractSocket::HostLookupState:
        ui.statusbar->showMessage(tr("Look Up"), 2000);
        break;
    case QAbstractSocket::ConnectingState:
        ui.statusbar->showMessage(tr("Connecting"), 2000);
        break;
    case QAbstractSocket::ConnectedState:
        ui.statusbar->showMessage(tr("Connect"), 2000);
        ui.connect_button->setText(QStringLiteral("Disconnect"));
        ui.apply_ip_button->setText(QStringLiteral("Disconnect"));
        connInfoLabel.setPalette(QPalette(QColor(30, 250, 30)));
        ui.conn_type_label->show();
        enableUiIfConnected(true);
        shownConnected = true;
        break;
    case QAbstractSocket::BoundState:
        ui.statusbar->showMessage(tr("Bound"), 2000);
        break;
    case QAbstractSocket::ListeningState:
        ui.statusbar->showMessage(tr("Listening"), 2000);
        break;
    case QAbstractSocket::ClosingState:
        ui.statusbar->showMessage(tr("Closing"), 2000);
        break;
    }
}

void VisualPolvane::enableUiIfConnected(bool connected)
{
    // A button that needs the link has to be listed here. The connect and apply-address buttons
    // are left out, since they start a connection and must work without one.
    QPushButton *const buttons[] = {
        ui.on_button,           ui.off_button,      ui.reset_button,       ui.reboot_button,
        ui.setcurrent_button,   ui.stopramp_button, ui.setslewrate_button, ui.apply_timing_button,
        ui.apply_limits_button, ui.read_mem_button, ui.write_mem_button,   ui.set_pass_button,
    };
    for (QPushButton *button : buttons)
        button->setEnabled(connected);
    // The delegate keeps its own copy of the state, set before the table is refreshed. It must
    // exist by now: the constructor creates it after the form.
    memDelegate->connected = connected;
    updateMemTable();
}

// The width is read at the time of the call, so a text already shown keeps its cut until the next
// call; a window 900 pixels wide gives it 450.
void VisualPolvane::showConnectionInfo(const QString &text)
{
    // Half the window: the longest fault message still fits in the other half.
    panel::showElided(&connInfoLabel, text, width() / 2);
}
