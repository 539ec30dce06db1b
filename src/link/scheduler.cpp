#include "app/visualpolvane.h"

void VisualPolvane::read_write_socket()
{
    if (!activeSocket || activeSocket->state() != QAbstractSocket::ConnectedState)
        return;

    if (currentTurn) {
        read_current();
        currentTurn = false;
        return;
    }

    if (commandQueue.isEmpty()) {
        commandQueue << 5 << 8 << 6 << 7;
        read_output_voltage();
        return;
    }

    const int code = commandQueue.takeFirst();
    if (code == 16 || code == 17) {
        int &cursor = code == 16 ? readRowCursor : writeRowCursor;
        if (cursor >= ui.tableWidget->rowCount())
            cursor = 0;
        // The cursor moves on before the handler runs: a refused write shows a
        // box, and a tick inside that box's event loop must take the next row.
        const int row = cursor++;
        currentTurn = false;
        if (code == 16)
            readMem(row);
        else
            write_mem(row);
        return;
    }

    switch (code) {
    case 0:
        on_button();
        break;
    case 2:
        off_button();
        break;
    case 3:
        reset_button();
        break;
    case 4:
        current_change_value();
        break;
    case 5:
        read_ps_status();
        break;
    case 6:
        read_M_temp();
        break;
    case 7:
        read_S_temp();
        break;
    case 8:
        read_dc_link_voltage();
        break;
    case 18:
        setPassword();
        break;
    case 19:
        read_firm_version();
        break;
    case 21:
        stop_ramp_value();
        break;
    case 22:
        set_slew_rate();
        break;
    default: // 20 closes a write run and sends nothing
        break;
    }
    currentTurn = true;
}
