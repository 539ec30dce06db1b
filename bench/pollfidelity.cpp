// SPDX-License-Identifier: MIT
// Poll fidelity: the panel polls the simulated supply for 20 s at a refresh of
// 20 ms (10 ms ticks) and at the default 50 ms; the exchanges the supply
// counted per second, divided by the tick rate, show how close the scheduler
// keeps to its one exchange per tick.

#include "benchcommon.h"
#include "panelfixture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int measuredSeconds = 20;

int commandCount(sim::SimulatedSupply &supply)
{
    return supply.received(sim::Port::Command).size();
}

double fidelity(int refreshMs)
{
    PanelFixture fixture({{QStringLiteral("refresh"), QString::number(refreshMs)}});
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    if (!bench::waitFor([&]() { return bench::readRunDone(fixture.supply()); }, 30000))
        qFatal("the connection's read run did not finish");
    // Let the periodic cycle take over from the read run before counting.
    bench::runFor(500);

    const int before = commandCount(fixture.supply());
    QElapsedTimer wall;
    wall.start();
    bench::runFor(measuredSeconds * 1000);
    const int after = commandCount(fixture.supply());
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    const int tickMs = refreshMs / 2;
    const double perSecond = double(after - before) / seconds;
    const double ratio = perSecond / (1000.0 / tickMs);
    std::printf("refresh %d ms (%d ms ticks): %d exchanges in %.2f s, %.2f per second of %.1f "
                "ticks, fidelity %.4f\n",
                refreshMs, tickMs, after - before, seconds, perSecond, 1000.0 / tickMs, ratio);
    std::fflush(stdout);
    return ratio;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    const double fast = fidelity(20);
    const double standard = fidelity(50);
    return bench::verdict(
        QStringLiteral("poll fidelity"),
        {{QStringLiteral("10 ms ticks"), fast, QString(), 0.98, bench::Bound::AtLeast},
         {QStringLiteral("25 ms ticks"), standard, QString(), 0.98, bench::Bound::AtLeast}});
}
