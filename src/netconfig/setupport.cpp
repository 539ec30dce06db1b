// SPDX-License-Identifier: MIT
#include "netconfig/setupport.h"

#include "link/exchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The counter is set to its end before any box opens: ticks keep coming inside
// the box's event loop and must find nothing left to do.
void endWithWarning(const panel::SetupProcedure &procedure, const char *text)
{
    procedure.step = panel::setupEnding;
    QMessageBox::warning(procedure.parent, QStringLiteral("Visual Polvane"),
                         QCoreApplication::translate("VisualPolvane", text), QMessageBox::Ok);
}

void advance(panel::SetupRun &run, const panel::SetupProcedure &procedure, int by)
{
    run.progress += by;
    procedure.bar->setValue(run.progress);
}

} // namespace

namespace panel {

// The protocol rules this code applies.
using namespace protocol;

void runSetupTick(SetupRun &run, const SetupProcedure &procedure)
{
    // File > Quit takes the module socket away; a step left behind just ends.
    if (!procedure.socket || procedure.step == 0 || procedure.step >= setupEnding) {
        procedure.timer->stop();
        procedure.step = 0;
        procedure.bar->setValue(0);
        return;
    }

    if (procedure.step == 1) {
        run.script = procedure.script();
        run.answered = false;
        run.progress = run.script.startProgress;
        procedure.bar->setValue(run.progress);
        procedure.statusBar->clearMessage();
        procedure.step = 2;
        return;
    }

    const SetupScript &script = run.script;
    const int index = procedure.step - 2;
    if (index == 0 &&
        !engine::connectSetupPort(procedure.socket, procedure.address, script.connectTimeoutMs))
        return endWithWarning(
            procedure, QT_TRANSLATE_NOOP("VisualPolvane", "Connection to port 9999 refused"));

    if (index < script.ticks.size()) {
        for (const SetupAction &action : script.ticks.at(index)) {
            if (action.sends && !engine::sendSetupItem(procedure.socket, run.t_program, action.item,
                                                       action.settleMs, &run.answered))
                return endWithWarning(
                    procedure, QT_TRANSLATE_NOOP("VisualPolvane", "Connection to port 9999 lost"));
            advance(run, procedure, action.advance);
        }
        if (index == script.ticks.size() - 1) {
            procedure.socket->close();
            // A module that never said a word cannot be taken to have saved anything.
            if (!run.answered)
                return endWithWarning(
                    procedure,
                    QT_TRANSLATE_NOOP("VisualPolvane", "No answer from the module on port 9999"));
        }
        ++procedure.step;
        return;
    }

    if (index == script.ticks.size()) {
        // The module restarts after saving; these ticks give it the time. The
        // count carries over from the previous run and restarts at 1, so every
        // run after the first waits one tick less. Kept on purpose: the module
        // has always been given exactly this time, so do not "fix" it.
        run.t_program.start();
        panel::waitUntilElapsed(run.t_program, script.waitMs);
        if (run.cycle < script.waitTicks) {
            advance(run, procedure, script.waitAdvance);
            ++run.cycle;
            return;
        }
        run.cycle = 1;
        if (script.announceOnOwnTick) {
            ++procedure.step;
            return;
        }
    }

    procedure.step = setupEnding;
    if (script.endProgress >= 0)
        procedure.bar->setValue(script.endProgress);
    QMessageBox::information(procedure.parent, QStringLiteral("Visual Polvane"), procedure.doneText,
                             QMessageBox::Ok);
}

} // namespace panel
