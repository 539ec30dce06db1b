// SPDX-License-Identifier: MIT
#ifndef MONITOR_SUPPLYDIALOG_H
#define MONITOR_SUPPLYDIALOG_H

#include "protocol/inventory.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace monitor {

/// Asks for a supply's inventory line: name, address, port, transport and answer wait.
class SupplyDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SupplyDialog(QWidget *parent = nullptr);

    /// Starts from this supply's line.
    void setSupply(const protocol::InventorySupply &supply);
    /// The supply as given; a port, transport or wait left at "default" is not written.
    protocol::InventorySupply supply() const;

private:
    QLineEdit *name;
    QLineEdit *address;
    QSpinBox *port;
    QComboBox *transport;
    QSpinBox *answerWait;
};

} // namespace monitor

#endif
