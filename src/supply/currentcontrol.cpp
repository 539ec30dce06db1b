// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/replyfields.h"
#include "protocol/setpoint.h"

#include <QLocale>
#include <QSpacerItem>

void VisualPolvane::on_current_spin_valueChanged(double current_set)
{
    currentSetText = protocol::setpointText(current_set);
}

void VisualPolvane::on_setslewrate_button_clicked()
{
    commandQueue.append(protocol::CodeSetSlewRate);
}

void VisualPolvane::on_setcurrent_button_clicked()
{
    commandQueue.append(protocol::CodeSetCurrent);
}

void VisualPolvane::on_stopramp_button_clicked()
{
    commandQueue.append(protocol::CodeStopRamp);
}

void VisualPolvane::on_ramp_checkBox_toggled(bool checked)
{
    updateRampControlsVisibility(checked);
}

void VisualPolvane::on_apply_limits_button_clicked()
{
    // The spin box keeps its range consistent and clamps its value, and a moved
    // value reaches currentSetText through the value-change slot.
    ui.current_spin->setMaximum(protocol::currentLimit(ui.max_current_lineEdit->text()));
    ui.current_spin->setMinimum(protocol::currentLimit(ui.min_current_lineEdit->text()));
}

void VisualPolvane::current_change_value()
{
    // The command carries what the box shows: the kept text lags behind the
    // box where the start-up limits moved its value before the text was set.
    if (QLocale::c().toDouble(currentSetText) != ui.current_spin->value())
        currentSetText = protocol::setpointText(ui.current_spin->value());
    // The mode is read now, not when the code was queued.
    const QByteArray command =
        protocol::setpointRequest(currentSetText, ui.ramp_checkBox->isChecked());
    showCommandReply(panel::singleWaitReply(activeSocket, command, answerWait));
}

void VisualPolvane::stop_ramp_value()
{
    showCommandReply(
        panel::singleWaitReply(activeSocket, QByteArray(protocol::stop_ramp), answerWait));
}

void VisualPolvane::set_slew_rate()
{
    const QByteArray command = protocol::slewRateRequest(ui.slewrate_spin->value());
    showCommandReply(panel::singleWaitReply(activeSocket, command, answerWait));
}

void VisualPolvane::get_slew_rate()
{
    const QByteArray reply =
        panel::singleWaitReply(activeSocket, QByteArray(protocol::get_slewrate), answerWait);
    if (reply.isEmpty())
        return;
    if (const std::optional<double> rate =
            protocol::slewRateFromReply(protocol::utf8UpToNul(reply)))
        ui.slewrate_spin->setValue(*rate);
}

void VisualPolvane::updateRampControlsVisibility(bool visible)
{
    QWidget *const rampWidgets[] = {ui.stopramp_button, ui.label_2, ui.slewrate_spin,
                                    ui.setslewrate_button};
    for (QWidget *widget : rampWidgets)
        widget->setVisible(visible);

    for (QSpacerItem *spacer : {ui.currentRowSpacer, ui.slewRateRowSpacer}) {
        if (visible)
            spacer->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        else
            spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // A spacer's new size counts only once its layout recomputes.
    ui.horizontalLayout_10->invalidate();
    ui.horizontalLayout->invalidate();
    ui.groupBox_4->updateGeometry();
}
