// SPDX-License-Identifier: MIT
#include "supplydialog.h"

#include "protocol/settingskeys.h"
#include "protocol/timing.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace monitor {

// The form edits one inventory line: setSupply spreads the optional values over the fields and
// supply() gathers them again. "Not given" has to survive that round trip, so the spin boxes show
// it as 0 and the combo box as an entry without data. Ok and Cancel only end the dialog; nothing
// is checked or written here, so a caller reads supply() once the dialog was accepted.
SupplyDialog::SupplyDialog(QWidget *parent)
    : QDialog(parent), name(new QLineEdit), address(new QLineEdit), port(new QSpinBox),
      transport(new QComboBox), answerWait(new QSpinBox)
{
    setWindowTitle(tr("Supply"));
    name->setObjectName(QStringLiteral("name"));
    address->setObjectName(QStringLiteral("address"));
    port->setObjectName(QStringLiteral("port"));
    transport->setObjectName(QStringLiteral("transport"));
    answerWait->setObjectName(QStringLiteral("answerWait"));
    // The lowest value of each spin box stands for "the default", which the line then leaves out.
    port->setRange(0, 65535);
    port->setSpecialValueText(tr("default (%1)").arg(protocol::defaultCommandPort));
    answerWait->setRange(0, 60000);
    answerWait->setSuffix(tr(" ms"));
    answerWait->setSpecialValueText(tr("default (%1 ms)").arg(protocol::defaultAnswerWaitMs));
    // This entry has no data, which is how supply() tells "default" from an explicit "auto". It
    // has to stay at index 0, the index setSupply picks for a supply without a transport.
    transport->addItem(tr("default"));
    transport->addItem(tr("auto: TCP, else UDP"), int(protocol::InventoryTransport::Auto));
    transport->addItem(tr("TCP"), int(protocol::InventoryTransport::Tcp));
    transport->addItem(tr("UDP"), int(protocol::InventoryTransport::Udp));
    auto *form = new QFormLayout(this);
    form->addRow(tr("Name"), name);
    form->addRow(tr("Address"), address);
    form->addRow(tr("Port"), port);
    form->addRow(tr("Transport"), transport);
    form->addRow(tr("Answer wait"), answerWait);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void SupplyDialog::setSupply(const protocol::InventorySupply &supply)
{
    name->setText(supply.name);
    address->setText(supply.address);
    port->setValue(supply.port.value_or(0));
    // The lookup matches the enum's int value stored with each item, so the items' order after the
    // first is free.
    transport->setCurrentIndex(supply.transport ? transport->findData(int(*supply.transport)) : 0);
    answerWait->setValue(supply.answerWaitMs.value_or(0));
}

protocol::InventorySupply SupplyDialog::supply() const
{
    protocol::InventorySupply given;
    given.name = name->text().trimmed();
    given.address = address->text().trimmed();
    // The box ends at 65535, so the cast to quint16 loses nothing.
    if (port->value() > 0)
        given.port = quint16(port->value());
    if (transport->currentData().isValid())
        given.transport = protocol::InventoryTransport(transport->currentData().toInt());
    if (answerWait->value() > 0)
        given.answerWaitMs = answerWait->value();
    return given;
}

} // namespace monitor
