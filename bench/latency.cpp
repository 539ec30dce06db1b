// SPDX-License-Identifier: MIT
// Operator latency: clicks on ON at random phases of the idle polling cycle,
// and the ticks that pass before "MON\r\n" reaches the simulated supply. The
// figure is the number of exchanges the supply received between the click and
// MON; the wall time from click to MON, in ticks, is shown beside it and adds
// the wait for the first tick after the click.

#include "benchcommon.h"
#include "panelfixture.h"

#include <QApplication>
#include <QMutex>
#include <QPushButton>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// What the supply's thread saw: every command item counted, and the last MON.
struct Wire {
    std::atomic<int> items{0};
    QMutex lock;
    int monIndex = -1;
    Clock::time_point monTime;
};

struct Latency {
    int worstTicks = 0;
    double worstWallTicks = 0.0;
};

Latency sample(int refreshMs, int clicks, QRandomGenerator &random)
{
    PanelFixture fixture({{QStringLiteral("refresh"), QString::number(refreshMs)}});
    Wire wire;
    fixture.supply().setObserver([&wire](sim::Port port, const QByteArray &item) {
        if (port != sim::Port::Command)
            return;
        const int index = wire.items.fetch_add(1);
        if (item == "MON\r\n") {
            QMutexLocker locked(&wire.lock);
            wire.monIndex = index;
            wire.monTime = Clock::now();
        }
    });
    if (!fixture.connectPanel(false))
        qFatal("the panel did not connect to the simulated supply");
    if (!bench::waitFor([&]() { return bench::readRunDone(fixture.supply()); }, 30000))
        qFatal("the connection's read run did not finish");
    bench::runFor(500);

    const int tickMs = refreshMs / 2;
    QPushButton *on = fixture.widget<QPushButton>("on_button");
    QVector<int> histogram(16, 0);
    Latency result;
    double wallSum = 0.0;
    for (int click = 0; click < clicks; ++click) {
        // A pause of up to one whole cycle of nine ticks puts the click at a random phase.
        bench::runFor(int(random.bounded(9 * tickMs)));
        {
            QMutexLocker locked(&wire.lock);
            wire.monIndex = -1;
        }
        // Clicks run between ticks, so every exchange before this one is complete.
        const int itemsAtClick = wire.items.load();
        const Clock::time_point clickTime = Clock::now();
        on->click();
        const bool arrived = bench::waitFor(
            [&]() {
                QMutexLocker locked(&wire.lock);
                return wire.monIndex >= 0;
            },
            10000, 1);
        if (!arrived)
            qFatal("MON did not reach the supply");
        QMutexLocker locked(&wire.lock);
        const int ticks = wire.monIndex - itemsAtClick;
        const double wallTicks =
            std::chrono::duration<double, std::milli>(wire.monTime - clickTime).count() / tickMs;
        histogram[std::clamp(ticks, 0, histogram.size() - 1)] += 1;
        result.worstTicks = std::max(result.worstTicks, ticks);
        result.worstWallTicks = std::max(result.worstWallTicks, wallTicks);
        wallSum += wallTicks;
    }

    QStringList counts;
    for (int ticks = 0; ticks <= std::max(result.worstTicks, 8); ++ticks)
        counts << QStringLiteral("%1:%2").arg(ticks).arg(histogram.at(ticks));
    std::printf("%d ms ticks, %d clicks: ticks before MON %s; worst %d; wall time to MON mean "
                "%.2f, worst %.2f ticks\n",
                tickMs, clicks, qPrintable(counts.join(QLatin1Char(' '))), result.worstTicks,
                wallSum / clicks, result.worstWallTicks);
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    // A fixed seed: the phases are spread at random, and a rerun samples the same ones.
    QRandomGenerator random(20240509u);
    const Latency fast = sample(20, 200, random);
    const Latency standard = sample(50, 40, random);
    return bench::verdict(QStringLiteral("operator latency"),
                          {{QStringLiteral("10 ms ticks, worst"), double(fast.worstTicks),
                            QStringLiteral(" ticks"), 8.0, bench::Bound::AtMost, 0},
                           {QStringLiteral("25 ms ticks, worst"), double(standard.worstTicks),
                            QStringLiteral(" ticks"), 8.0, bench::Bound::AtMost, 0}});
}
