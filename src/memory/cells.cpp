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
    commandQueue.removeAll(protocol::CodeReadCell);
    readRowCursor = 0;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        commandQueue.append(protocol::CodeReadCell);
}

void VisualPolvane::on_write_mem_button_clicked()
{
    // The label may still show an earlier link's state, or a state no reply
    // confirmed; only a status word read on this link with the output off counts.
    if (const char *refusal = protocol::writeRunRefusal(linkStatusWord, linkStatusUnreadable)) {
        QMessageBox::warning(this, QStringLiteral("Polvane"), tr(refusal), QMessageBox::Ok);
        return;
    }
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        commandQueue.append(protocol::CodeWriteCell);
    commandQueue.append(protocol::CodeEndWriteRun);
}

void VisualPolvane::readMem(int cell)
{
    const QByteArray request = protocol::readCellRequest(cell);
    const QString status = tr("Reading address %1").arg(cell);
    panel::Pacing pacing;
    pacing.aroundSendMs = 50;
    pacing.afterWaitMs = 1;
    pacing.onData = [&] { ui.statusbar->showMessage(status, 1000); };
    const QString reply = panel::retryCollect(activeSocket, request, answerWait, pacing);
    const protocol::CellReply answer = protocol::cellReadReply(reply);

    if (answer.outcome != protocol::CellReply::Value) {
        // A row without an item is skipped by a write run, so a failed read
        // can never blank the supply's cell on the next write.
        delete ui.tableWidget->takeItem(cell, 1);
        if (cell == protocol::identificationCell)
            deviceIdentification.clear();
        ui.statusbar->showMessage(answer.outcome == protocol::CellReply::Refused
                                      ? tr("Reading address %1: refused").arg(cell)
                                      : tr("Reading address %1: no reply from device").arg(cell),
                                  3000);
        return;
    }
    if (cell == protocol::identificationCell)
        deviceIdentification = answer.value;
    ui.tableWidget->setItem(cell, 1, new QTableWidgetItem(answer.value));
}

void VisualPolvane::write_mem(int cell)
{
    if (!passwordAccepted && !protocol::isFreeCell(cell))
        return;
    const QTableWidgetItem *item = ui.tableWidget->item(cell, 1);
    if (!item)
        return;
    const QString value = item->text();
    // A line break in the value would reach the supply as a second command.
    if (!protocol::isSendable(value)) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Invalid value in cell N") + QString::number(cell),
                             QMessageBox::Ok);
        return;
    }

    const QByteArray request = protocol::writeCellRequest(cell, value);
    const protocol::CellReply answer =
        protocol::cellReply(panel::retryCollect(activeSocket, request, answerWait));

    switch (answer.outcome) {
    case protocol::CellReply::Refused:
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Error writing in cell N") + QString::number(cell),
                             QMessageBox::Ok);
        break;
    case protocol::CellReply::NoReply:
        ui.statusbar->showMessage(tr("Address %1: no reply from device").arg(cell), 3000);
        break;
    case protocol::CellReply::Value:
        ui.statusbar->showMessage(
            tr("Address ") + QString::number(cell) + QLatin1Char(':') + answer.value, 1000);
        break;
    }
}
