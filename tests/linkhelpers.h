// SPDX-License-Identifier: MIT
#ifndef LINKHELPERS_H
#define LINKHELPERS_H

#include "panelfixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

// Small looks at the link's display shared by the link suites.
namespace linktest {

/// True while the connect button offers to disconnect.
inline bool linkUp(const PanelFixture &f)
{
    return f.widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect");
}

/// The text of the permanent status-bar label that shows the connection.
inline QString connInfo(const PanelFixture &f)
{
    for (QLabel *label : f.window()->statusBar()->findChildren<QLabel *>()) {
        if (label->autoFillBackground())
            return label->text();
    }
    return QString();
}

/// Ticks until the link is down, at most n times; returns the ticks it took,
/// or -1 when one of them outlasted tickLimit.
inline int ticksUntilDown(PanelFixture &f, int n, qint64 tickLimit)
{
    int ticks = 0;
    for (; ticks < n && linkUp(f); ++ticks) {
        QElapsedTimer timer;
        timer.start();
        f.tick();
        if (timer.elapsed() > tickLimit) {
            qWarning("tick %d took %lld ms", ticks, timer.elapsed());
            return -1;
        }
    }
    return ticks;
}

} // namespace linktest

#endif
