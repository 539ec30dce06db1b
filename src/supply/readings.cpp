#include "app/visualpolvane.h"

void VisualPolvane::read_current() {}
void VisualPolvane::read_output_voltage() {}
void VisualPolvane::read_M_temp() {}
void VisualPolvane::read_S_temp() {}
void VisualPolvane::read_dc_link_voltage() {}
void VisualPolvane::read_firm_version() {}
