#include "app/visualpolvane.h"

#include "protocol/commands.h"
#include "link/exchange.h"
#include "protocol/replyfields.h"
#include "protocol/readingformat.h"

void VisualPolvane::read_current()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_c, answerWait);
    ui.current_display_label->setText(supply::currentText(reply));
}

void VisualPolvane::read_output_voltage()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_volt, answerWait);
    ui.voltage_display_label->setText(supply::voltageText(reply));
}

void VisualPolvane::read_M_temp()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_Mos_temp, answerWait);
    ui.temp_label_M->setText(supply::tenthsText(reply));
}

void VisualPolvane::read_S_temp()
{
    const QString reply =
        devlink::collectedText(activeSocket, devlink::read_Shunt_temp, answerWait);
    ui.temp_label_S->setText(supply::tenthsText(reply));
}

void VisualPolvane::read_dc_link_voltage()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_dc_link, answerWait);
    ui.dc_link_label->setText(supply::tenthsText(reply));
}

void VisualPolvane::read_firm_version()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_firm_ver, answerWait);
    ui.ps_version_label->setText(devlink::field(reply, 2));
    ui.firmware_version_label->setText(devlink::field(reply, 3));
}
