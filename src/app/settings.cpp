// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "protocol/settingskeys.h"

#include <QMessageBox>
#include <QSettings>

namespace {

const QString organisation = QLatin1String(appshell::storeOrganisation);
const QString application = QLatin1String(appshell::storeApplication);

} // namespace

void VisualPolvane::readSettings()
{
    QSettings store(organisation, application);
    ui.ip_lineEdit->setText(
        store.value(QLatin1String(appshell::keyAddress), QLatin1String(appshell::defaultAddress))
            .toString());
    ui.ip_port_lineEdit->setText(
        store.value(QLatin1String(appshell::keyPort), QLatin1String(appshell::defaultPort))
            .toString());
    ui.refresh_lineEdit->setText(
        store.value(QLatin1String(appshell::keyRefresh), QStringLiteral("50")).toString());
    ui.ans_wait_lineEdit->setText(store
                                      .value(QLatin1String(appshell::keyAnswerWait),
                                             QLatin1String(appshell::defaultAnswerWait))
                                      .toString());
    ui.tcp_radioButton->setChecked(store.value(QLatin1String(appshell::keyTcp), true).toBool());
    ui.udp_radioButton->setChecked(store.value(QLatin1String(appshell::keyUdp), false).toBool());
    ui.ramp_checkBox->setChecked(store.value(QLatin1String(appshell::keyRamp), true).toBool());
    ui.max_current_lineEdit->setText(store
                                         .value(QLatin1String(appshell::keyMaxCurrent),
                                                QString::number(appshell::defaultMaxCurrent))
                                         .toString());
    ui.min_current_lineEdit->setText(store
                                         .value(QLatin1String(appshell::keyMinCurrent),
                                                QString::number(appshell::defaultMinCurrent))
                                         .toString());
}

void VisualPolvane::writeSettings()
{
    QSettings store(organisation, application);
    store.setValue(QLatin1String(appshell::keyAddress), ui.ip_lineEdit->text());
    store.setValue(QLatin1String(appshell::keyPort), ui.ip_port_lineEdit->text());
    store.setValue(QLatin1String(appshell::keyRefresh), ui.refresh_lineEdit->text());
    store.setValue(QLatin1String(appshell::keyAnswerWait), ui.ans_wait_lineEdit->text());
    store.setValue(QLatin1String(appshell::keyTcp), ui.tcp_radioButton->isChecked());
    store.setValue(QLatin1String(appshell::keyUdp), ui.udp_radioButton->isChecked());
    store.setValue(QLatin1String(appshell::keyRamp), ui.ramp_checkBox->isChecked());
    store.setValue(QLatin1String(appshell::keyMaxCurrent), ui.max_current_lineEdit->text());
    store.setValue(QLatin1String(appshell::keyMinCurrent), ui.min_current_lineEdit->text());
    store.setValue(QStringLiteral("column_0_width"), ui.tableWidget->columnWidth(0));
    store.setValue(QStringLiteral("column_1_width"), ui.tableWidget->columnWidth(1));
    // A store that cannot be written would otherwise lose the operator's settings in silence.
    store.sync();
    if (store.status() != QSettings::NoError) {
        QMessageBox::warning(this, QStringLiteral("Visual Polvane"),
                             tr("Cannot save the settings to ") + store.fileName(),
                             QMessageBox::Ok);
    }
}
