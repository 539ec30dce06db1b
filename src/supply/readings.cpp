// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "app/elidedtext.h"
#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/readings.h"
#include "protocol/replyfields.h"
#include "protocol/statusword.h"

// A reply without a number leaves the last reading standing rather than
// showing a value the supply never gave, greyed: it is no longer live.
static void showReading(QLabel *label, const std::optional<QString> &text)
{
    if (text)
        label->setText(*text);
    label->setEnabled(text.has_value());
}

// One exchange for one periodic reading, its label text as the readings table
// decodes it; only a whole line is read, since its first part may read as
// another number.
static std::optional<QString> labelText(QAbstractSocket *socket, protocol::Reading reading,
                                        int waitMs)
{
    const protocol::ReadingRow &row = protocol::readingRow(reading);
    const QByteArray reply = panel::collectedReply(socket, QByteArray(row.command), waitMs);
    if (!reply.contains('\r'))
        return std::nullopt;
    return row.labelText(protocol::latin1UpToNul(reply));
}

void VisualPolvane::showReadingsStale()
{
    QLabel *const labels[] = {ui.current_display_label, ui.voltage_display_label, ui.on_off_label,
                              ui.fault_label,           ui.dc_link_label,         ui.temp_label_M,
                              ui.temp_label_S};
    for (QLabel *label : labels)
        label->setEnabled(false);
    ui.on_off_label->setText(QString::fromLatin1(protocol::outputUnknownText));
}

void VisualPolvane::read_current()
{
    showReading(ui.current_display_label,
                labelText(activeSocket, protocol::Reading::Current, answerWait));
}

void VisualPolvane::read_output_voltage()
{
    showReading(ui.voltage_display_label,
                labelText(activeSocket, protocol::Reading::Voltage, answerWait));
}

void VisualPolvane::read_M_temp()
{
    showReading(ui.temp_label_M,
                labelText(activeSocket, protocol::Reading::MosfetTemp, answerWait));
}

void VisualPolvane::read_S_temp()
{
    showReading(ui.temp_label_S, labelText(activeSocket, protocol::Reading::ShuntTemp, answerWait));
}

void VisualPolvane::read_dc_link_voltage()
{
    showReading(ui.dc_link_label, labelText(activeSocket, protocol::Reading::DcLink, answerWait));
}

void VisualPolvane::read_firm_version()
{
    const QString reply = panel::collectedText(activeSocket, protocol::read_firm_ver, answerWait);
    panel::showElided(ui.ps_version_label, protocol::field(reply, 2),
                      panel::textRoom(ui.ps_version_label));
    ui.firmware_version_label->setText(protocol::field(reply, 3));
}
