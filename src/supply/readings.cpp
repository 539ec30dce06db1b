// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/readings.h"
#include "protocol/replyfields.h"

// A reply without a number leaves the last reading standing rather than
// showing a value the supply never gave.
static void showReading(QLabel *label, const std::optional<QString> &text)
{
    if (text)
        label->setText(*text);
}

// One exchange for one periodic reading, its label text as the readings table decodes it.
static std::optional<QString> labelText(QAbstractSocket *socket, supply::Reading reading,
                                        int waitMs)
{
    const supply::ReadingRow &row = supply::readingRow(reading);
    return row.labelText(devlink::collectedText(socket, row.command, waitMs));
}

void VisualPolvane::read_current()
{
    showReading(ui.current_display_label,
                labelText(activeSocket, supply::Reading::Current, answerWait));
}

void VisualPolvane::read_output_voltage()
{
    showReading(ui.voltage_display_label,
                labelText(activeSocket, supply::Reading::Voltage, answerWait));
}

void VisualPolvane::read_M_temp()
{
    showReading(ui.temp_label_M, labelText(activeSocket, supply::Reading::MosfetTemp, answerWait));
}

void VisualPolvane::read_S_temp()
{
    showReading(ui.temp_label_S, labelText(activeSocket, supply::Reading::ShuntTemp, answerWait));
}

void VisualPolvane::read_dc_link_voltage()
{
    showReading(ui.dc_link_label, labelText(activeSocket, supply::Reading::DcLink, answerWait));
}

void VisualPolvane::read_firm_version()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_firm_ver, answerWait);
    ui.ps_version_label->setText(devlink::field(reply, 2));
    ui.firmware_version_label->setText(devlink::field(reply, 3));
}
