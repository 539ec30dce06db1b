// SPDX-License-Identifier: MIT
#ifndef SETUPPORT_H
#define SETUPPORT_H

#include "engine/setupsocket.h"
#include "protocol/modulescript.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

class QProgressBar;
class QStatusBar;
class QTcpSocket;
class QTimer;
class QWidget;

// The one step runner behind both setup scripts of the module's setup port.
namespace panel {

/// A procedure's counter while it runs: 0 idle, 1 the first tick, this value
/// once it is ending; the next tick then stops it.
constexpr int setupEnding = 100;

/// What a setup procedure keeps from tick to tick. `cycle` also lives on from
/// one run to the next.
struct SetupRun {
    protocol::SetupScript script;
    QElapsedTimer t_program;
    int progress = 0;
    int cycle = 0;
    bool answered = false;
};

/// The window's parts one procedure works with, gathered for a tick.
struct SetupProcedure {
    int &step;
    QTimer *timer;
    QProgressBar *bar;
    QStatusBar *statusBar;
    QTcpSocket *socket;
    QWidget *parent;
    /// The module's present address.
    QString address;
    /// The script, taken when the run starts.
    std::function<protocol::SetupScript()> script;
    /// The information shown when the run completes.
    QString doneText;
};

/// Runs one tick of a setup procedure: starts it, connects, sends a tick's
/// items, waits while the module restarts, or ends it; every failure and the
/// completion are shown in a box, with the counter already at its end.
void runSetupTick(SetupRun &run, const SetupProcedure &procedure);

} // namespace panel

#endif
