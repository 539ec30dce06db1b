// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "supply/tint.h"
#include "protocol/commands.h"
#include "link/exchange.h"
#include "protocol/readingformat.h"
#include "protocol/statusword.h"

#include <QStatusBar>

static void paint(QLabel *label, supply::Tint tint)
{
    label->setPalette(QPalette(supply::tintColour(tint)));
}

void VisualPolvane::read_ps_status()
{
    const QString reply = devlink::collectedText(activeSocket, devlink::read_status, answerWait);
    const std::optional<int> word = supply::statusWordFromReply(reply);
    // Without a status word the output and fault state are unknown: the
    // labels keep what the last word showed rather than look safe.
    if (!word)
        return;
    statusWord = *word;
    linkStatusWord = *word;
    const supply::StatusDisplay display = supply::statusDisplay(statusWord);

    ui.on_off_label->setText(display.outputText);
    paint(ui.on_off_label, display.outputTint);

    ui.fault_label->setText(display.faultText);
    paint(ui.fault_label, display.faultTint);
    if (display.measurementsNeutral) {
        paint(ui.dc_link_label, supply::Tint::Neutral);
        paint(ui.temp_label_M, supply::Tint::Neutral);
        paint(ui.temp_label_S, supply::Tint::Neutral);
    }
    switch (display.faultyMeasurement) {
    case supply::Measurement::DcLink:
        paint(ui.dc_link_label, supply::Tint::Fault);
        break;
    case supply::Measurement::MosfetTemp:
        paint(ui.temp_label_M, supply::Tint::Fault);
        break;
    case supply::Measurement::ShuntTemp:
        paint(ui.temp_label_S, supply::Tint::Fault);
        break;
    case supply::Measurement::None:
        break;
    }
    if (display.message)
        ui.statusbar->showMessage(tr(display.message), 2000);
}
