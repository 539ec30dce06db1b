#include "app/visualpolvane.h"

void VisualPolvane::read_ps_status() {}
