// SPDX-License-Identifier: MIT
// Stalls of the panel's window under misbehaving supplies: for every row of
// the conformance table, a connected panel at the default timing reads its
// parameter memory and polls, and a fine timer records the longest time the
// event loop was kept from it, which is how long the window ignores input.

#include "benchcommon.h"
#include "misbehaviours.h"
#include "panelfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// How long each row lets the supply misbehave while the panel reads and polls.
constexpr int faultPhaseMs = 6000;
// The window must answer input within this.
constexpr double stallLimitSeconds = 1.5;

double stallUnder(const conformance::Misbehaviour &row)
{
    sim::SupplyOptions options;
    options.transport = row.transport;
    PanelFixture fixture({{QStringLiteral("ans_wait"), QString::number(row.answerWaitMs)}},
                         options);
    conformance::makeDistinct(fixture.supply());
    if (!fixture.connectPanel(false))
        qFatal("%s: the panel did not connect to the simulated supply", row.name);
    if (!bench::waitFor([&]() { return bench::readRunDone(fixture.supply()); }, 30000))
        qFatal("%s: the connection's read run did not finish", row.name);
    // The boxes of a link given up are answered as an operator would.
    fixture.watcher.arm();
    const qint64 stall = bench::longestStall([&] {
        conformance::misbehave(fixture.supply(), row);
        if (row.fault == sim::Fault::UnansweredMon)
            fixture.widget<QPushButton>("on_button")->click();
        fixture.widget<QPushButton>("read_mem_button")->click();
        bench::runFor(faultPhaseMs);
    });
    fixture.watcher.disarm();
    fixture.supply().setFault(sim::Fault::None);
    const double seconds = double(stall) / 1000.0;
    std::printf("%-40s longest stall %6.3f s%s%s\n", row.name, seconds,
                seconds > stallLimitSeconds ? "  OVER" : "",
                fixture.watcher.seen()
                    ? qPrintable(QStringLiteral("; box \"%1\"").arg(fixture.watcher.text))
                    : "");
    std::fflush(stdout);
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QApplication application(argc, argv);
    std::printf("load averages %s\n", qPrintable(bench::loadAverages()));
    QVector<bench::Figure> figures;
    for (const conformance::Misbehaviour &row : conformance::misbehaviours())
        figures.append({QString::fromLatin1(row.name), stallUnder(row), QStringLiteral(" s"),
                        stallLimitSeconds, bench::Bound::AtMost});
    std::printf("load averages %s\n", qPrintable(bench::loadAverages()));
    return bench::verdict(QStringLiteral("stall"), figures);
}
