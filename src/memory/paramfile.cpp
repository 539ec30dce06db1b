#include "app/visualpolvane.h"

void VisualPolvane::on_save_mem_button_clicked() {}
void VisualPolvane::on_load_mem_button_clicked() {}
