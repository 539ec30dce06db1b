// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/linkrules.h"
#include "protocol/readingformat.h"
#include "protocol/replyfields.h"
#include "protocol/statusword.h"
#include "supply/tint.h"

#include <QStatusBar>

// Builds a whole palette from the one colour, so the label's other colour roles are derived from
// it too.
static void paint(QLabel *label, protocol::Tint tint)
{
    label->setPalette(QPalette(panel::tintColour(tint)));
}

void VisualPolvane::read_ps_status()
{
    const QByteArray reply =
        panel::collectedReply(activeSocket, QByteArray(protocol::read_status), answerWait);
    // Only a whole line is read: its first part may hold other bits.
    const std::optional<int> word =
        reply.contains('\r') ? protocol::statusWordFromReply(protocol::latin1UpToNul(reply))
                             : std::nullopt;
    linkStatusUnreadable = !word;
    // Without a status word the output and fault state are unknown: the
    // labels keep what the last word showed rather than look safe, greyed,
    // and the output reads as unknown once that word is as old as a verdict.
    if (!word) {
        ui.on_off_label->setEnabled(false);
        ui.fault_label->setEnabled(false);
        if (!linkStatusWord || statusWordAge.elapsed() >= protocol::silentLinkMs)
            ui.on_off_label->setText(QString::fromLatin1(protocol::outputUnknownText));
        return;
    }
    statusWord = *word;
    linkStatusWord = *word;
    statusWordAge.start();
    ui.on_off_label->setEnabled(true);
    ui.fault_label->setEnabled(true);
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
