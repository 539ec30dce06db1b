#include "app/visualpolvane.h"

void VisualPolvane::on_apply_tcp_udp_button_clicked() {}
void VisualPolvane::set_tcp_udp() {}
