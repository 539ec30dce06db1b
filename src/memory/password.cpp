// SPDX-License-Identifier: MIT
#include "app/visualpolvane.h"

#include "link/exchange.h"
#include "protocol/cells.h"
#include "protocol/commands.h"
#include "protocol/replyfields.h"
#include "protocol/settingskeys.h"

#include <QSettings>
#include <QStatusBar>

namespace {

// The dummy that closes the lock: the supply refuses it. A site whose supply
// happens to accept "Wuxol" sets another one in the store; it is only read.
QString relockPassword()
{
    const QSettings store{QLatin1String(protocol::storeOrganisation),
                          QLatin1String(protocol::storeApplication)};
    return store
        .value(QLatin1String(protocol::keyRelockPassword),
               QLatin1String(protocol::defaultRelockPassword))
        .toString();
}

} // namespace

void VisualPolvane::on_set_pass_button_clicked()
{
    if (passwordAccepted)
        ui.password_lineEdit->setText(relockPassword());
    commandQueue.append(protocol::CodePassword);
}

void VisualPolvane::setPassword()
{
    const auto setLock = [this](bool open) {
        ui.set_pass_button->setText(open ? QStringLiteral("Reset Password")
                                         : QStringLiteral("Set Password"));
        passwordAccepted = open;
        updateMemTable();
    };

    const QString password = ui.password_lineEdit->text();
    // A line break in the password would reach the supply as a second command.
    if (!protocol::isSendable(password)) {
        ui.statusbar->showMessage(tr("Password: invalid characters"), 3000);
        setLock(false);
        return;
    }

    const QByteArray request = protocol::passwordRequest(password);
    QString reply = panel::retryCollect(activeSocket, request, answerWait);
    const bool complete = reply.contains(QLatin1Char('\r'));
    reply.chop(1);

    if (!complete) {
        ui.statusbar->showMessage(tr("Password: no reply from device"), 3000);
        setLock(false);
        return;
    }
    ui.statusbar->showMessage(reply, 1000);
    setLock(!protocol::isRefusal(reply));
}
