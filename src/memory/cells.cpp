// SPDX-License-Identifier: MIT
#include "protocol/cells.h"

#include "app/visualpolvane.h"
#include "link/exchange.h"
#include "memory/memtabledelegate.h"
#include "protocol/commands.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>
#include <iterator>

void VisualPolvane::updateMemTable()
{
    memDelegate->passwordAccepted = passwordAccepted;
    ui.tableWidget->viewport()->update();
}

void VisualPolvane::on_clear_table_button_clicked()
{
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        delete ui.tableWidget->takeItem(row, 1);
    // Closes an open editor without committing it, so a half-typed value does
    // not reappear in the cleared column.
    ui.tableWidget->reset();
}

void VisualPolvane::on_read_mem_button_clicked()
{
    on_clear_table_button_clicked();
    commandQueue.removeAll(devlink::CodeReadCell);
    readRowCursor = 0;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        commandQueue.append(devlink::CodeReadCell);
}

void VisualPolvane::on_write_mem_button_clicked()
{
    // The label may still show an earlier link's state, or a state no reply
    // confirmed; only a status word read on this link with the output off counts.
    if (const char *refusal = memory::writeRunRefusal(linkStatusWord)) {
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr(refusal), QMessageBox::Ok);
        return;
    }
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        commandQueue.append(devlink::CodeWriteCell);
    commandQueue.append(devlink::CodeEndWriteRun);
}

void VisualPolvane::readMem(int cell)
{
    const QByteArray request =
        QByteArray(devlink::read_mem_n) + QByteArray::number(cell) + devlink::ender;
    devlink::checkTrust(activeSocket, request, answerWait);
    devlink::drain(activeSocket, answerWait);
    devlink::pause(50);
    devlink::send(activeSocket, request, false);
    devlink::pause(50);
    activeSocket->flush();

    const QString status = tr("Reading address %1").arg(cell);
    const QString reply = devlink::retryCollect(activeSocket, request, answerWait, 4, 1,
                                                [&] { ui.statusbar->showMessage(status, 1000); });
    const memory::CellReply answer = memory::cellReadReply(reply);

    if (answer.outcome != memory::CellReply::Value) {
        // A row without an item is skipped by a write run, so a failed read
        // can never blank the supply's cell on the next write.
        delete ui.tableWidget->takeItem(cell, 1);
        if (cell == memory::identificationCell)
            deviceIdentification.clear();
        ui.statusbar->showMessage(answer.outcome == memory::CellReply::Refused
                                      ? tr("Reading address %1: refused").arg(cell)
                                      : tr("Reading address %1: no reply from device").arg(cell),
                                  3000);
        return;
    }
    if (cell == memory::identificationCell)
        deviceIdentification = answer.value;
    ui.tableWidget->setItem(cell, 1, new QTableWidgetItem(answer.value));
}

void VisualPolvane::write_mem(int cell)
{
    if (!passwordAccepted && !memory::isFreeCell(cell))
        return;
    const QTableWidgetItem *item = ui.tableWidget->item(cell, 1);
    if (!item)
        return;
    const QString value = item->text();
    // A line break in the value would reach the supply as a second command.
    if (!memory::isSendable(value)) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Invalid value in cell N") + QString::number(cell),
                             QMessageBox::Ok);
        return;
    }

    const QByteArray request = QByteArray(devlink::write_mem_n) + QByteArray::number(cell) + ':' +
                               value.toUtf8() + devlink::ender;
    devlink::checkTrust(activeSocket, request, answerWait);
    devlink::drain(activeSocket, answerWait);
    devlink::send(activeSocket, request);
    const memory::CellReply answer =
        memory::cellReply(devlink::retryCollect(activeSocket, request, answerWait, 2));

    switch (answer.outcome) {
    case memory::CellReply::Refused:
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Error writing in cell N") + QString::number(cell),
                             QMessageBox::Ok);
        break;
    case memory::CellReply::NoReply:
        ui.statusbar->showMessage(tr("Address %1: no reply from device").arg(cell), 3000);
        break;
    case memory::CellReply::Value:
        ui.statusbar->showMessage(
            tr("Address ") + QString::number(cell) + QLatin1Char(':') + answer.value, 1000);
        break;
    }
}
