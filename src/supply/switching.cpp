// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/replyfields.h"
#include "protocol/statusword.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

// Carries out the operator's on, off, reset and reboot requests. The click slots for the first
// three only append a code to commandQueue; separate methods make the exchange on activeSocket and
// hand the reply to showCommandReply. Reboot bypasses the queue: it asks if needed, closes the
// link, drives the module's pins and then counts down.
void VisualPolvane::showCommandReply(const QByteArray &reply)
{
    if (!reply.isEmpty())
        ui.statusbar->showMessage(protocol::utf8UpToNul(reply), 1000);
}

void VisualPolvane::on_on_button_clicked()
{
    commandQueue.append(protocol::CodeOn);
}

void VisualPolvane::on_off_button_clicked()
{
    commandQueue.append(protocol::CodeOff);
}

void VisualPolvane::on_reset_button_clicked()
{
    commandQueue.append(protocol::CodeReset);
}

void VisualPolvane::on_button()
{
    showCommandReply(panel::singleWaitReply(activeSocket, QByteArray(protocol::on), answerWait));
}

void VisualPolvane::off_button()
{
    showCommandReply(panel::singleWaitReply(activeSocket, QByteArray(protocol::off), answerWait));
}

void VisualPolvane::reset_button()
{
    showCommandReply(
        panel::singleWaitReply(activeSocket, QByteArray(protocol::reset_ps), answerWait));
}

void VisualPolvane::on_reboot_button_clicked()
{
    // A magnet carrying current loses its supply at once: the operator confirms first.
    if (const char *question = protocol::rebootQuestion(linkStatusWord)) {
        // No is the default button, and any result but Yes returns before the link or the pins are
        // touched.
        if (QMessageBox::question(this, QStringLiteral("Visual Polvane"), tr(question),
                                  QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) != QMessageBox::Yes)
            return;
    }

    // The link is closed and polling stopped before the pins are driven; without an open socket
    // both steps are skipped.
    if (activeSocket && activeSocket->state() != QAbstractSocket::UnconnectedState) {
        activeSocket->close();
        pollTimer->stop();
    }

    // Pin states 3, then 7, make the module restart the supply.
    set_Xport_gpio(3, ui.tcp_progressBar);
    set_Xport_gpio(7, ui.tcp_progressBar);
    ui.tcp_progressBar->setValue(0);

    QProgressDialog countdown(tr("Rebooting..."), tr("Cancel"), 0, 100, this);
    countdown.setWindowTitle(QStringLiteral("Visual Polvane"));
    countdown.setWindowModality(Qt::WindowModal);
    QElapsedTimer step;
    // 101 rounds of 180 ms make about 18 seconds. Each round restarts the timer, so time spent in
    // setValue adds to the total.
    for (int i = 0; i <= 100; ++i) {
        step.start();
        panel::waitUntilElapsed(step, 180);
        // Cancel ends only the countdown: the pin states were set before it began.
        if (countdown.wasCanceled())
            break;
        // A modal dialog handles pending events here: Cancel and repaints get through.
        countdown.setValue(i);
    }
}
