// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/readingformat.h"
#include "protocol/statusword.h"
#include "supply/tint.h"

#include <QStatusBar>

static void paint(QLabel *label, protocol::Tint tint)
{
    label->setPalette(QPalette(panel::tintColour(tint)));
}

void VisualPolvane::read_ps_status()
{
    const QString reply = panel::collectedText(activeSocket, protocol::read_status, answerWait);
    const std::optional<int> word = protocol::statusWordFromReply(reply);
    linkStatusUnreadable = !word;
    // Without a status word the output and fault state are unknown: the
    // labels keep what the last word showed rather than look safe.
    if (!word)
        return;
    statusWord = *word;
    linkStatusWord = *word;
    const protocol::StatusDisplay display = protocol::statusDisplay(statusWord);

    ui.on_off_label->setText(display.outputText);
    paint(ui.on_off_label, display.outputTint);

    ui.fault_label->setText(display.faultText);
    paint(ui.fault_label, display.faultTint);
    if (display.measurementsNeutral) {
        paint(ui.dc_link_label, protocol::Tint::Neutral);
        paint(ui.temp_label_M, protocol::Tint::Neutral);
        paint(ui.temp_label_S, protocol::Tint::Neutral);
    }
    switch (display.faultyMeasurement) {
    case protocol::Measurement::DcLink:
        paint(ui.dc_link_label, protocol::Tint::Fault);
        break;
    case protocol::Measurement::MosfetTemp:
        paint(ui.temp_label_M, protocol::Tint::Fault);
        break;
    case protocol::Measurement::ShuntTemp:
        paint(ui.temp_label_S, protocol::Tint::Fault);
        break;
    case protocol::Measurement::None:
        break;
    }
    if (display.message)
        ui.statusbar->showMessage(tr(display.message), 2000);
}
