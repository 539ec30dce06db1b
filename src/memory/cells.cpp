#include "app/visualpolvane.h"

#include "memory/memtabledelegate.h"

void VisualPolvane::updateMemTable()
{
    memDelegate->passwordAccepted = passwordAccepted;
    ui.tableWidget->viewport()->update();
}

void VisualPolvane::on_clear_table_button_clicked() {}
void VisualPolvane::on_read_mem_button_clicked() {}
void VisualPolvane::on_write_mem_button_clicked() {}
void VisualPolvane::readMem(int) {}
void VisualPolvane::write_mem(int) {}
