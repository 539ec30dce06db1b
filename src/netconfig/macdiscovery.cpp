#include "app/visualpolvane.h"

void VisualPolvane::getMacAddress() {}
