// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "protocol/commands.h"
#include "protocol/readings.h"

void VisualPolvane::read_write_socket()
{
    // Nothing runs on a link that is down or judged dead; the check also makes
    // the display follow a socket that ended without a state change.
    if (!checkLink())
        return;

    if (currentTurn) {
        read_current();
        currentTurn = false;
        return;
    }

    if (commandQueue.isEmpty()) {
        // The queued readings, in the readings table's poll order.
        for (int i = 0; i < supply::readingCount; ++i) {
            if (supply::readingRows()[i].panelCode >= 0)
                commandQueue << supply::readingRows()[i].panelCode;
        }
        read_output_voltage();
        return;
    }

    const int code = commandQueue.takeFirst();
    if (code == devlink::CodeReadCell || code == devlink::CodeWriteCell) {
        int &cursor = code == devlink::CodeReadCell ? readRowCursor : writeRowCursor;
        if (cursor >= ui.tableWidget->rowCount())
            cursor = 0;
        // The cursor moves on before the handler runs: a refused write shows a
        // box, and a tick inside that box's event loop must take the next row.
        const int row = cursor++;
        currentTurn = false;
        if (code == devlink::CodeReadCell)
            readMem(row);
        else
            write_mem(row);
        return;
    }

    switch (code) {
    case devlink::CodeOn:
        on_button();
        break;
    case devlink::CodeOff:
        off_button();
        break;
    case devlink::CodeReset:
        reset_button();
        break;
    case devlink::CodeSetCurrent:
        current_change_value();
        break;
    case devlink::CodeStatus:
        read_ps_status();
        break;
    case devlink::CodeMosfetTemp:
        read_M_temp();
        break;
    case devlink::CodeShuntTemp:
        read_S_temp();
        break;
    case devlink::CodeDcLink:
        read_dc_link_voltage();
        break;
    case devlink::CodePassword:
        setPassword();
        break;
    case devlink::CodeFirmwareVersion:
        read_firm_version();
        break;
    case devlink::CodeStopRamp:
        stop_ramp_value();
        break;
    case devlink::CodeSetSlewRate:
        set_slew_rate();
        break;
    case devlink::CodeEndWriteRun:
    default:
        break;
    }
    currentTurn = true;
}
