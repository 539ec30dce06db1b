#include "app/visualpolvane.h"

#include "link/replyfields.h"

void VisualPolvane::showCommandReply(const QByteArray &reply)
{
    if (!reply.isEmpty())
        ui.statusbar->showMessage(devlink::utf8UpToNul(reply), 1000);
}

void VisualPolvane::on_on_button_clicked() {}
void VisualPolvane::on_off_button_clicked() {}
void VisualPolvane::on_reset_button_clicked() {}
void VisualPolvane::on_button() {}
void VisualPolvane::off_button() {}
void VisualPolvane::reset_button() {}
void VisualPolvane::on_reboot_button_clicked() {}
