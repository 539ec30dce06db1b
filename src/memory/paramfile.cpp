// SPDX-License-Identifier: MIT
#include "protocol/paramfile.h"

#include "app/visualpolvane.h"
#include "protocol/cells.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextStream>

namespace {

const char fileFilter[] = QT_TRANSLATE_NOOP("VisualPolvane", "K71 EEPROM (*.QX3);; All (*.*)");

} // namespace

void VisualPolvane::on_save_mem_button_clicked()
{
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save File"), QStringLiteral(".."), tr(fileFilter));
    if (path.isEmpty())
        return;

    // The old file is replaced only once the new one is completely written.
    QSaveFile file(path);
    QList<int> leftOut;
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        QTextStream out(&file);
        for (int row = 0; row < ui.tableWidget->rowCount(); ++row) {
            const QTableWidgetItem *item = ui.tableWidget->item(row, 1);
            // A row without a value, such as a cell whose read failed, stays out
            // of the file: loaded back, it is left without an item, and a write
            // run then leaves the supply's cell alone instead of blanking it.
            if (!item)
                continue;
            const QString value = item->text();
            // A line break would split the row into two lines, and the second
            // would overwrite another row on loading; such a row stays out of
            // the file, so loading leaves it without a value.
            if (!protocol::isSendable(value)) {
                leftOut << row;
                continue;
            }
            out << protocol::paramFileLine(row, value) << '\n';
        }
        out.flush();
        written = out.status() == QTextStream::Ok && file.flush() && file.commit();
    }
    if (!written) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"), tr("Cannot write ") + path,
                             QMessageBox::Ok);
        return;
    }
    for (int row : leftOut)
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Invalid value in cell N") + QString::number(row), QMessageBox::Ok);
}

void VisualPolvane::on_load_mem_button_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose a parameter file to load"),
                                                      QStringLiteral(".."), tr(fileFilter));
    if (path.isEmpty())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"), tr("Cannot read ") + path,
                             QMessageBox::Ok);
        return;
    }
    // A parameter file is a few hundred bytes; reading no further than just past
    // the limit keeps a huge or endless file from filling the memory.
    const protocol::ParamFile content = protocol::readParamFile(
        file.size() > protocol::maxParamFileSize ? QByteArray()
                                                 : file.read(protocol::maxParamFileSize + 1));
    if (!content.accepted) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Not a parameter file: ") + path, QMessageBox::Ok);
        return;
    }
    on_clear_table_button_clicked();
    for (const protocol::ParamLine &line : content.lines)
        ui.tableWidget->setItem(line.row, 1, new QTableWidgetItem(line.value));
    if (content.skipped > 0)
        ui.statusbar->showMessage(tr("Skipped %n line(s) of %1", nullptr, content.skipped)
                                      .arg(QFileInfo(path).fileName()),
                                  3000);
}
