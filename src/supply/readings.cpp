// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "protocol/commands.h"
#include "link/exchange.h"
#include "protocol/replyfields.h"
#include "protocol/readingformat.h"

// A reply without a number leaves the last reading standing rather than
// showing a value the supply never gave.
static void showReading(QLabel *label, const std::optional<QString> &text)
{
    if (text)
        label->setText(*text);
}

void VisualPolvane::read_current()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_c, answerWait);
    ui.current_display_label->setText(supply::currentText(reply));
}

void VisualPolvane::read_output_voltage()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_volt, answerWait);
    showReading(ui.voltage_display_label, supply::voltageText(reply));
}

void VisualPolvane::read_M_temp()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_Mos_temp, answerWait);
    showReading(ui.temp_label_M, supply::tenthsText(reply));
}

void VisualPolvane::read_S_temp()
{
    const QString reply =
        devlink::collectedText(activeSocket, devlink::read_Shunt_temp, answerWait);
    showReading(ui.temp_label_S, supply::tenthsText(reply));
}

void VisualPolvane::read_dc_link_voltage()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_dc_link, answerWait);
    showReading(ui.dc_link_label, supply::tenthsText(reply));
}

void VisualPolvane::read_firm_version()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_firm_ver, answerWait);
    ui.ps_version_label->setText(devlink::field(reply, 2));
    ui.firmware_version_label->setText(devlink::field(reply, 3));
}
