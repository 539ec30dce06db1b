#include "app/visualpolvane.h"

void VisualPolvane::on_set_pass_button_clicked() {}
void VisualPolvane::setPassword() {}
