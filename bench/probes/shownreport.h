// SPDX-License-Identifier: MIT
#ifndef SHOWNREPORT_H
#define SHOWNREPORT_H

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>

/// Sees every event of the application; once the first exposure of a window
/// has been handled, and so painted, prints "shown rss_kb=N" with the resident
/// memory on stdout and ends the program. Both start-up probes use it alike.
class ShownReporter : public QObject
{
public:
    ShownReporter() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!reported && event->type() == QEvent::Expose) {
            const auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                reported = true;
                // Queued behind the exposure, so it runs after the first paint.
                QTimer::singleShot(0, this, &ShownReporter::report);
            }
        }
        return false;
    }

private:
    static long residentKb()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        }
        return -1;
    }

    void report()
    {
        std::printf("shown rss_kb=%ld\n", residentKb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    bool reported = false;
};

#endif
