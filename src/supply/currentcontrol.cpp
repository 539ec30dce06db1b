#include "app/visualpolvane.h"

void VisualPolvane::on_current_spin_valueChanged(double) {}
void VisualPolvane::on_setslewrate_button_clicked() {}
void VisualPolvane::on_setcurrent_button_clicked() {}
void VisualPolvane::on_stopramp_button_clicked() {}
void VisualPolvane::on_ramp_checkBox_toggled(bool checked) { updateRampControlsVisibility(checked); }
void VisualPolvane::on_apply_limits_button_clicked() {}
void VisualPolvane::current_change_value() {}
void VisualPolvane::stop_ramp_value() {}
void VisualPolvane::set_slew_rate() {}
void VisualPolvane::get_slew_rate() {}
void VisualPolvane::updateRampControlsVisibility(bool) {}
