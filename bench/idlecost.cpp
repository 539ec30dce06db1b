// SPDX-License-Identifier: MIT
// Idle cost: the CPU time the panel's own thread spends per second of wall
// time while it polls the simulated supply at the default refresh of 50 ms.
// The supply runs on a thread of its own, so its work is not counted.

#include "benchcommon.h"
#include "panelfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int measuredSeconds = 20;

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    PanelFixture fixture;
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    if (!bench::waitFor([&]() { return bench::readRunDone(fixture.supply()); }, 30000))
        qFatal("the connection's read run did not finish");
    bench::runFor(1000);

    const int before = fixture.supply().received(sim::Port::Command).size();
    const double threadBefore = bench::threadCpuSeconds();
    const double processBefore = bench::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    bench::runFor(measuredSeconds * 1000);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double thread = bench::threadCpuSeconds() - threadBefore;
    const double process = bench::processCpuSeconds() - processBefore;
    const int exchanges = fixture.supply().received(sim::Port::Command).size() - before;

    const double percent = 100.0 * thread / seconds;
    std::printf("polling every %d ms for %.2f s: %d exchanges; panel thread %.3f s CPU "
                "(%.1f us per exchange); whole process with the supply %.3f s\n",
                fixture.pollTimer()->interval(), seconds, exchanges, thread,
                exchanges > 0 ? 1e6 * thread / exchanges : 0.0, process);
    return bench::verdict(
        QStringLiteral("idle cost"),
        {{QStringLiteral("panel CPU"), percent, QStringLiteral(" %"), 2.0, bench::Bound::AtMost}});
}
