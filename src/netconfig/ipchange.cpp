#include "app/visualpolvane.h"

void VisualPolvane::on_apply_new_ip_button_clicked() {}
void VisualPolvane::new_ip() {}
