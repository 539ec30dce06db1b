#include "app/visualpolvane.h"

#include <QSettings>

namespace {

const QString organisation = QStringLiteral("Korvint Instruments srl");
const QString application = QStringLiteral("Visual Polvane");

} // namespace

void VisualPolvane::readSettings()
{
    QSettings store(organisation, application);
    ui.ip_lineEdit->setText(store.value(QStringLiteral("ip_address"), QStringLiteral("192.168.0.10")).toString());
    ui.ip_port_lineEdit->setText(store.value(QStringLiteral("ip_port"), QStringLiteral("10001")).toString());
    ui.refresh_lineEdit->setText(store.value(QStringLiteral("refresh"), QStringLiteral("50")).toString());
    ui.ans_wait_lineEdit->setText(store.value(QStringLiteral("ans_wait"), QStringLiteral("50")).toString());
    ui.tcp_radioButton->setChecked(store.value(QStringLiteral("tcp"), true).toBool());
    ui.udp_radioButton->setChecked(store.value(QStringLiteral("udp"), false).toBool());
    ui.ramp_checkBox->setChecked(store.value(QStringLiteral("ramp"), true).toBool());
    ui.max_current_lineEdit->setText(store.value(QStringLiteral("max_current"), QStringLiteral("10")).toString());
    ui.min_current_lineEdit->setText(store.value(QStringLiteral("min_current"), QStringLiteral("-10")).toString());
}

void VisualPolvane::writeSettings()
{
    QSettings store(organisation, application);
    store.setValue(QStringLiteral("ip_address"), ui.ip_lineEdit->text());
    store.setValue(QStringLiteral("ip_port"), ui.ip_port_lineEdit->text());
    store.setValue(QStringLiteral("refresh"), ui.refresh_lineEdit->text());
    store.setValue(QStringLiteral("ans_wait"), ui.ans_wait_lineEdit->text());
    store.setValue(QStringLiteral("tcp"), ui.tcp_radioButton->isChecked());
    store.setValue(QStringLiteral("udp"), ui.udp_radioButton->isChecked());
    store.setValue(QStringLiteral("ramp"), ui.ramp_checkBox->isChecked());
    store.setValue(QStringLiteral("max_current"), ui.max_current_lineEdit->text());
    store.setValue(QStringLiteral("min_current"), ui.min_current_lineEdit->text());
    store.setValue(QStringLiteral("column_0_width"), ui.tableWidget->columnWidth(0));
    store.setValue(QStringLiteral("column_1_width"), ui.tableWidget->columnWidth(1));
}
