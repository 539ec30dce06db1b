// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "protocol/settingskeys.h"

#include <QMessageBox>
#include <QSettings>

namespace {

// Keeps the operator's connection, timing, ramp and limit settings between runs by copying them
// between the window's widgets and a QSettings store. These two names select the store, and both
// functions open it with them, so changing either name makes the panel start from defaults again.
// Line edits are stored as the text they show, without any check of the values in either
// direction. A key read by readSettings must be written under the same name by writeSettings.
const QString organisation = QLatin1String(protocol::storeOrganisation);
const QString application = QLatin1String(protocol::storeApplication);

} // namespace

// Each value falls back to its own default when its key is missing, so a first start, or a store
// with only some of the keys, still fills every field.
void VisualPolvane::readSettings()
{
    QSettings store(organisation, application);
    ui.ip_lineEdit->setText(
        store.value(QLatin1String(protocol::keyAddress), QLatin1String(protocol::defaultAddress))
            .toString());
    ui.ip_port_lineEdit->setText(
        store.value(QLatin1String(protocol::keyPort), QLatin1String(protocol::defaultPort))
            .toString());
    // The default is text, like the stored value, since both go straight into a line edit.
    ui.refresh_lineEdit->setText(
        store.value(QLatin1String(protocol::keyRefresh), QStringLiteral("50")).toString());
    ui.ans_wait_lineEdit->setText(store
                                      .value(QLatin1String(protocol::keyAnswerWait),
                                             QLatin1String(protocol::defaultAnswerWait))
                                      .toString());
    // The transport is kept as two separate flags, not one choice. With neither key stored, the
    // defaults true and false select TCP.
    ui.tcp_radioButton->setChecked(store.value(QLatin1String(protocol::keyTcp), true).toBool());
    ui.udp_radioButton->setChecked(store.value(QLatin1String(protocol::keyUdp), false).toBool());
    ui.ramp_checkBox->setChecked(store.value(QLatin1String(protocol::keyRamp), true).toBool());
    // The default limits are numbers and are turned into text for the field, whereas a stored
    // limit comes back exactly as it was typed.
    ui.max_current_lineEdit->setText(store
                                         .value(QLatin1String(protocol::keyMaxCurrent),
                                                QString::number(protocol::defaultMaxCurrent))
                                         .toString());
    ui.min_current_lineEdit->setText(store
                                         .value(QLatin1String(protocol::keyMinCurrent),
                                                QString::number(protocol::defaultMinCurrent))
                                         .toString());
}

void VisualPolvane::writeSettings()
{
    QSettings store(organisation, application);
    store.setValue(QLatin1String(protocol::keyAddress), ui.ip_lineEdit->text());
    store.setValue(QLatin1String(protocol::keyPort), ui.ip_port_lineEdit->text());
    store.setValue(QLatin1String(protocol::keyRefresh), ui.refresh_lineEdit->text());
    store.setValue(QLatin1String(protocol::keyAnswerWait), ui.ans_wait_lineEdit->text());
    store.setValue(QLatin1String(protocol::keyTcp), ui.tcp_radioButton->isChecked());
    store.setValue(QLatin1String(protocol::keyUdp), ui.udp_radioButton->isChecked());
    store.setValue(QLatin1String(protocol::keyRamp), ui.ramp_checkBox->isChecked());
    store.setValue(QLatin1String(protocol::keyMaxCurrent), ui.max_current_lineEdit->text());
    store.setValue(QLatin1String(protocol::keyMinCurrent), ui.min_current_lineEdit->text());
    // These keys are spelled out here instead of coming from the protocol header, so code that
    // restores the widths must use the same strings.
    store.setValue(QStringLiteral("column_0_width"), ui.tableWidget->columnWidth(0));
    store.setValue(QStringLiteral("column_1_width"), ui.tableWidget->columnWidth(1));
    // A store that cannot be written would otherwise lose the operator's settings in silence.
    store.sync();
    // setValue only changes the store in memory, so a failed write shows in status() only after
    // the sync above. The message names the store's file, so the operator can see which one could
    // not be written.
    if (store.status() != QSettings::NoError) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Cannot save the settings to ") + store.fileName(),
                             QMessageBox::Ok);
    }
}
