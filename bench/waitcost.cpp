// SPDX-License-Identifier: MIT
// Waiting cost: the CPU time the panel's thread spends per second of wall time
// while it sits through the reboot countdown, the protocol switch and the IP
// change, each against a simulated supply and its Ethernet module.

#include "benchcommon.h"
#include "panelfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// Measures the panel thread's CPU over run(), which returns once the wait is over.
double measure(const char *name, PanelFixture &fixture, const std::function<bool()> &run)
{
    const double before = bench::threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const bool finished = run();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = bench::threadCpuSeconds() - before;
    if (!finished)
        qFatal("%s did not finish", name);
    const double percent = 100.0 * cpu / seconds;
    std::printf("%s: %.2f s wall, %.3f s CPU on the panel thread, %.2f %%", name, seconds, cpu,
                percent);
    if (fixture.watcher.seen())
        std::printf("; box \"%s\"", qPrintable(fixture.watcher.text));
    std::printf("\n");
    std::fflush(stdout);
    return percent;
}

QTimer *timerNamed(PanelFixture &fixture, const char *name)
{
    return fixture.window()->findChild<QTimer *>(QString::fromLatin1(name));
}

double reboot()
{
    PanelFixture fixture;
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    // Warning boxes are answered; the countdown's own dialog is left alone.
    fixture.watcher.arm([](QWidget *) {});
    return measure("reboot countdown", fixture, [&]() {
        // The slot returns once the countdown has run its 101 steps.
        fixture.widget<QPushButton>("reboot_button")->click();
        return true;
    });
}

double procedure(const char *name, const char *button, const char *timer)
{
    PanelFixture fixture;
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    QTimer *steps = timerNamed(fixture, timer);
    fixture.watcher.arm();
    return measure(name, fixture, [&]() {
        fixture.widget<QPushButton>(button)->click();
        // The procedure ends with a box and the tick after it stops its timer.
        return bench::waitFor([&]() { return fixture.watcher.seen() && !steps->isActive(); },
                              120000, 100);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    const double countdown = reboot();
    // The module keeps TCP and its address, so the supply stays where it is.
    const double protocol = procedure("protocol switch", "apply_tcp_udp_button", "tcpUdpTimer");
    const double address = procedure("IP change", "apply_new_ip_button", "newIpTimer");
    return bench::verdict(
        QStringLiteral("waiting cost"),
        {{QStringLiteral("reboot countdown"), countdown, QStringLiteral(" %"), 5.0,
          bench::Bound::AtMost},
         {QStringLiteral("protocol switch"), protocol, QStringLiteral(" %"), 5.0,
          bench::Bound::AtMost},
         {QStringLiteral("IP change"), address, QStringLiteral(" %"), 5.0, bench::Bound::AtMost}});
}
