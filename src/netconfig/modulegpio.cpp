#include "app/visualpolvane.h"

bool VisualPolvane::set_Xport_gpio(int, QProgressBar *) { return false; }
