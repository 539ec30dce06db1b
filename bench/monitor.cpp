// SPDX-License-Identifier: MIT
// polvane-monitor under a lab's load: the trend filled with an hour of every supply's
// history, then 64 simulated supplies sampled at 10 Hz for a minute, the last of them
// misbehaving as the conformance table's rows do, the window offscreen with four curves
// plotted live. It reports the share of the healthy supplies' samples that came whole and
// on time, the longest stall of the event loop, the whole process's CPU, and its memory
// with the hour of history, and again after the minute and a second hour, which must take
// no more.
//
// The supplies run in a second process, this program started with --farm, so that the
// CPU and memory measured are the monitor's alone.

#include "benchcommon.h"
#include "farm.h"
#include "misbehaviours.h"
#include "monitorwindow.h"
#include "supplymodel.h"
#include "trendview.h"

#include "protocol/inventory.h"
#include "protocol/readings.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr int supplyCount = 64;
constexpr char firstAddress[] = "127.0.64.1";
constexpr int liveSeconds = 60;
constexpr int warmUpMs = 3000;
constexpr int historySeconds = 3600;
constexpr double onTimeTarget = 0.98;
constexpr double stallLimitMs = 100.0;
// The window samples, plots and logs on one thread: it cannot use more than one core.
constexpr double cpuLimitPercent = 100.0;
constexpr double rssLimitMiB = 512.0;
// What a second hour may add, as a share of the first hour's memory: the ring is full.
constexpr double growthShare = 0.05;

// The conformance table's rows that misbehave on TCP, one supply each, at the end of the farm.
QList<conformance::Misbehaviour> misbehaving()
{
    QList<conformance::Misbehaviour> rows;
    for (const conformance::Misbehaviour &row : conformance::misbehaviours()) {
        if (row.transport == sim::Transport::Tcp && row.verdict != conformance::Verdict::Healthy)
            rows << row;
    }
    return rows;
}

QStringList addresses()
{
    QString why;
    const QStringList all = sim::farmAddresses(QLatin1String(firstAddress), supplyCount, &why);
    if (all.isEmpty())
        qFatal("%s", qPrintable(why));
    return all;
}

QString supplyName(int index)
{
    return QStringLiteral("ps%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

// The farm's side: serves the supplies until told to quit, and counts on request the
// samples each supply answered whole, as the fewest answers of any periodic reading
// between two times; "clear" forgets what was recorded so far.
int serveFarm()
{
    sim::Farm farm(addresses(), sim::SupplyOptions());
    farm.vary(1);
    const QList<conformance::Misbehaviour> rows = misbehaving();
    for (int i = 0; i < rows.size(); ++i)
        conformance::misbehave(farm.supply(supplyCount - rows.size() + i), rows.at(i));
    if (!farm.start()) {
        std::fprintf(stderr, "monitor: %s\n", qPrintable(farm.errorString()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("clear")) {
            for (int index = 0; index < farm.size(); ++index)
                farm.supply(index).clearReceived();
        } else if (words.value(0) == QLatin1String("count")) {
            const qint64 from = words.value(1).toLongLong();
            const qint64 until = words.value(2).toLongLong();
            for (int index = 0; index < farm.size(); ++index) {
                int fewest = -1;
                for (int row = 0; row < protocol::readingCount; ++row) {
                    const QByteArray keyword =
                        sim::commandKeyword(protocol::readingRows()[row].command);
                    int answered = 0;
                    for (const sim::SentReply &sent : farm.supply(index).sent(keyword)) {
                        if (sent.receivedAtMs >= from && sent.receivedAtMs < until)
                            ++answered;
                    }
                    fewest = fewest < 0 ? answered : qMin(fewest, answered);
                }
                std::printf("%d %d\n", index, fewest);
            }
            std::fflush(stdout);
        } else if (words.value(0) == QLatin1String("quit")) {
            break;
        }
    }
    farm.stop();
    return 0;
}

// The farm's next line of output, within a generous bound.
QByteArray farmLine(QProcess &farm)
{
    QElapsedTimer clock;
    clock.start();
    while (!farm.canReadLine() && clock.elapsed() < 30000)
        farm.waitForReadyRead(100);
    return farm.readLine().trimmed();
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0.0;
}

// An hour of every supply's samples at 10 Hz from start on, as the supplies would
// send them, fed to the trend as the window feeds it; the plot redraws as it goes.
void feedHour(TrendView *trend, const QDateTime &start)
{
    const int perSecond = monitor::MonitorWindow::samplesPerSecond;
    engine::Sample sample;
    sample.answered = true;
    sample.statusWord = 1;
    for (int tick = 0; tick < historySeconds * perSecond; ++tick) {
        sample.time = start.addMSecs(qint64(tick) * 1000 / perSecond);
        for (int index = 0; index < supplyCount; ++index) {
            for (int row = 0; row < protocol::readingCount; ++row)
                sample.values[size_t(row)] = 0.5 * index + 0.01 * row + 1e-4 * (tick % 100);
            trend->add(supplyName(index), sample);
        }
        if (tick % (10 * perSecond) == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == "--farm") {
        QCoreApplication app(argc, argv);
        return serveFarm();
    }
    bench::prepareEnvironment();
    // As polvane-monitor runs: on Qt's own event dispatcher.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    std::printf("load averages %s\n", qPrintable(bench::loadAverages()));

    QProcess farm;
    farm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    farm.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--farm")});
    if (farmLine(farm) != "ready")
        qFatal("the farm of simulated supplies did not start");

    const QList<conformance::Misbehaviour> rows = misbehaving();
    const int healthy = supplyCount - rows.size();
    const QStringList where = addresses();
    QList<protocol::InventorySupply> supplies;
    for (int index = 0; index < supplyCount; ++index) {
        protocol::InventorySupply supply;
        supply.name = supplyName(index);
        supply.address = where.at(index);
        if (index >= healthy)
            supply.answerWaitMs = rows.at(index - healthy).answerWaitMs;
        supplies << supply;
    }
    std::printf("%d supplies on %s to %s at %d Hz, %d of them misbehaving: ", supplyCount,
                firstAddress, qPrintable(where.constLast()),
                monitor::MonitorWindow::samplesPerSecond, int(rows.size()));
    for (const conformance::Misbehaviour &row : rows)
        std::printf("%s%s", row.name, &row == &rows.constLast() ? "\n" : ", ");

    QTemporaryDir scratch;
    QFile inventory(scratch.filePath(QStringLiteral("inventory")));
    if (!inventory.open(QIODevice::WriteOnly))
        qFatal("cannot write the inventory in %s", qPrintable(scratch.path()));
    for (const protocol::InventorySupply &supply : qAsConst(supplies))
        inventory.write(protocol::inventoryLine(supply).toUtf8() + '\n');
    inventory.close();

    monitor::MonitorWindow window(supplies, inventory.fileName(),
                                  scratch.filePath(QStringLiteral("events.csv")));
    window.resize(1280, 800);
    window.show();
    TrendView *trend = window.trendView();
    trend->setHistorySeconds(historySeconds);
    // Four curves: a healthy supply's current and voltage, another's temperature, and
    // the current of the first misbehaving one, whose curve is mostly gaps.
    trend->setPlotted({{supplyName(0), protocol::Reading::Current},
                       {supplyName(0), protocol::Reading::Voltage},
                       {supplyName(1), protocol::Reading::MosfetTemp},
                       {supplyName(healthy), protocol::Reading::Current}});
    trend->setFollowing(true);

    // An hour that ends as the live samples begin, so the ring is full while they come.
    const double before = residentMiB();
    QElapsedTimer fill;
    fill.start();
    feedHour(trend, QDateTime::currentDateTimeUtc().addSecs(-historySeconds));
    const double firstFillSeconds = fill.elapsed() / 1e3;
    const double firstHour = residentMiB();
    bench::runFor(warmUpMs);

    farm.write("clear\n");
    QList<int> skippedBefore;
    for (const protocol::InventorySupply &supply : qAsConst(supplies))
        skippedBefore << window.skippedSamples(supply.name);
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    const double cpuBefore = bench::processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const qint64 stall = bench::longestStall([] { bench::runFor(liveSeconds * 1000); });
    const double cpuPercent =
        100.0 * (bench::processCpuSeconds() - cpuBefore) / (wall.elapsed() / 1e3);
    const qint64 until = QDateTime::currentMSecsSinceEpoch();
    window.setSampling(false);

    farm.write(QStringLiteral("count %1 %2\n").arg(from).arg(until).toLatin1());
    long whole = 0;
    int skipped = 0;
    for (int index = 0; index < supplyCount; ++index) {
        const QList<QByteArray> fields = farmLine(farm).split(' ');
        if (fields.value(0).toInt() != index)
            qFatal("the farm's count is out of step at supply %d", index);
        if (index < healthy) {
            whole += fields.value(1).toLong();
            skipped += window.skippedSamples(supplyName(index)) - skippedBefore.at(index);
        }
    }
    farm.write("quit\n");
    farm.waitForFinished(10000);
    const double expected =
        double(healthy) * liveSeconds * monitor::MonitorWindow::samplesPerSecond;
    const double onTime = double(whole) / expected;
    std::printf("live %d s: %ld of %.0f samples of the %d healthy supplies whole (%d skipped as "
                "late), longest stall %lld ms, CPU %.1f %% of a core\n",
                liveSeconds, whole, expected, healthy, skipped, stall, cpuPercent);
    std::printf("load averages %s\n", qPrintable(bench::loadAverages()));

    fill.restart();
    feedHour(trend, QDateTime::currentDateTimeUtc());
    const double secondHour = residentMiB();
    std::printf("memory: %.1f MiB before the history, %.1f MiB with an hour of %d supplies at "
                "%d Hz (fed in %.1f s), %.1f MiB after the live minute and a second hour (fed in "
                "%.1f s)\n",
                before, firstHour, supplyCount, monitor::MonitorWindow::samplesPerSecond,
                firstFillSeconds, secondHour, fill.elapsed() / 1e3);
    std::printf("load averages %s\n", qPrintable(bench::loadAverages()));

    return bench::verdict(
        QStringLiteral("monitor"),
        {{QStringLiteral("samples on time"), onTime, QString(), onTimeTarget,
          bench::Bound::AtLeast},
         {QStringLiteral("longest stall"), double(stall), QStringLiteral(" ms"), stallLimitMs,
          bench::Bound::AtMost, 0},
         {QStringLiteral("process CPU"), cpuPercent, QStringLiteral(" %"), cpuLimitPercent,
          bench::Bound::AtMost, 1},
         {QStringLiteral("RSS with an hour"), firstHour, QStringLiteral(" MiB"), rssLimitMiB,
          bench::Bound::AtMost, 1},
         {QStringLiteral("second hour's growth"), secondHour - firstHour, QStringLiteral(" MiB"),
          growthShare * firstHour, bench::Bound::AtMost, 1}});
}
