// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/commands.h"
#include "protocol/readings.h"

#include <QTimer>

void VisualPolvane::read_write_socket()
{
    // A tick that falls within another's exchange, whose link's own waits
    // let events through, waits for the next one.
    if (panel::exchangeRunning())
        return;
    // Nothing runs on a link that is down or judged dead; the check also makes
    // the display follow a socket that ended without a state change.
    if (!checkLink())
        return;
    runScheduledExchange();
    // The verdict follows the exchange that reached it, not the next tick.
    if (checkLink())
        armSilenceCheck();
}

void VisualPolvane::armSilenceCheck()
{
    // Only while polling: with the scheduler stopped nothing is asked, and nothing judged.
    const qint64 due = pollTimer->isActive() ? panel::verdictDueMs(activeSocket) : -1;
    if (due < 0)
        silenceTimer->stop();
    else
        silenceTimer->start(int(due) + 1);
}

void VisualPolvane::runScheduledExchange()
{
    if (currentTurn) {
        read_current();
        currentTurn = false;
        return;
    }

    if (commandQueue.isEmpty()) {
        // The queued readings, in the readings table's poll order.
        for (int i = 0; i < protocol::readingCount; ++i) {
            if (protocol::readingRows()[i].panelCode >= 0)
                commandQueue << protocol::readingRows()[i].panelCode;
        }
        read_output_voltage();
        return;
    }

    const int code = commandQueue.takeFirst();
    if (code == protocol::CodeReadCell || code == protocol::CodeWriteCell) {
        int &cursor = code == protocol::CodeReadCell ? readRowCursor : writeRowCursor;
        if (cursor >= ui.tableWidget->rowCount())
            cursor = 0;
        // The cursor moves on before the handler runs: a refused write shows a
        // box, and a tick inside that box's event loop must take the next row.
        const int row = cursor++;
        currentTurn = false;
        if (code == protocol::CodeReadCell)
            readMem(row);
        else
            write_mem(row);
        return;
    }

    switch (code) {
    case protocol::CodeOn:
        on_button();
        break;
    case protocol::CodeOff:
        off_button();
        break;
    case protocol::CodeReset:
        reset_button();
        break;
    case protocol::CodeSetCurrent:
        current_change_value();
        break;
    case protocol::CodeStatus:
        read_ps_status();
        break;
    case protocol::CodeMosfetTemp:
        read_M_temp();
        break;
    case protocol::CodeShuntTemp:
        read_S_temp();
        break;
    case protocol::CodeDcLink:
        read_dc_link_voltage();
        break;
    case protocol::CodePassword:
        setPassword();
        break;
    case protocol::CodeFirmwareVersion:
        read_firm_version();
        break;
    case protocol::CodeStopRamp:
        stop_ramp_value();
        break;
    case protocol::CodeSetSlewRate:
        set_slew_rate();
        break;
    case protocol::CodeEndWriteRun:
    default:
        break;
    }
    currentTurn = true;
}
