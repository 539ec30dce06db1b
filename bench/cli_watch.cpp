// SPDX-License-Identifier: MIT
// polvane watch against simulated supplies on loopback, as a separate process.
// First, one supply sampled back to back (--interval 0): samples per second
// against the loopback limit, 1 / (6 exchanges times the measured loopback
// exchange time). Then 32 supplies at 10 samples per second each: the share of
// samples that came on time, and the CPU polvane used, as a share of one core.
// Last, one supply that streams bytes without a line end, sampled at the same
// pace: the CPU polvane spends on it, as a share of one core, beside the
// machine's load. The first two print the CPU polvane spent per exchange beside the yardstick's,
// the client side of the blocking loopback exchange, so runs on different machines compare.

#include "benchcommon.h"
#include "panelfixture.h"
#include "simulatedsupply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int exchangesPerSample = 6;
constexpr int referenceExchanges = 1000;
constexpr int referenceBlocks = 5;
constexpr double fastSeconds = 5.0;
constexpr int supplies = 32;
constexpr int intervalMs = 100;
constexpr double rackSeconds = 20.0;
constexpr double floodSeconds = 10.0;

std::unique_ptr<sim::SimulatedSupply> startSupply(sim::Fault fault = sim::Fault::None)
{
    sim::SupplyOptions options;
    options.address = PanelFixture::uniqueAddress();
    auto supply = std::make_unique<sim::SimulatedSupply>(options);
    if (!supply->start())
        qFatal("simulated supply: %s", qPrintable(supply->errorString()));
    supply->setFault(fault);
    return supply;
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The yardstick's CPU per exchange: this thread's, the client side only.
QVector<double> yardstickCpu;

// The time of one blocking request and reply on loopback, the fastest a link can
// go: the mean of each block of exchanges, added to blocks.
void loopbackExchangeSeconds(const QString &address, QVector<double> *blocks)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), 10001);
    if (!socket.waitForConnected(3000))
        qFatal("no connection to the simulated supply");
    const auto exchange = [&socket]() {
        socket.write("MRI\r\n");
        QByteArray reply;
        while (!reply.contains('\r') && socket.waitForReadyRead(1000))
            reply += socket.readAll();
    };
    for (int i = 0; i < 200; ++i)
        exchange();
    for (int block = 0; block < referenceBlocks; ++block) {
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = threadCpuSeconds();
        for (int i = 0; i < referenceExchanges; ++i)
            exchange();
        yardstickCpu.append((threadCpuSeconds() - cpuBefore) / referenceExchanges);
        blocks->append(double(clock.nsecsElapsed()) / 1e9 / referenceExchanges);
    }
}

struct Rows {
    QMap<QString, QList<qint64>> times; // per host, in ms since the epoch
};

Rows readRows(const QString &path)
{
    Rows rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("no CSV written");
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().split(',');
        if (fields.size() < 3 || fields.at(2).isEmpty())
            continue;
        const QDateTime time =
            QDateTime::fromString(QString::fromLatin1(fields.at(0)), Qt::ISODateWithMs);
        rows.times[QString::fromLatin1(fields.at(1))] << time.toMSecsSinceEpoch();
    }
    return rows;
}

// Runs polvane watch to its end; returns the CPU seconds it used. A run that
// never got a reading (a supply that only floods) ends with exitCode 3.
double watch(const QStringList &hosts, int interval, double seconds, const QString &csv,
             int exitCode = 0)
{
    const QTemporaryDir config;
    QFile store(config.path() + QStringLiteral("/Korvint Instruments srl/Visual Polvane.conf"));
    QDir().mkpath(config.path() + QStringLiteral("/Korvint Instruments srl"));
    if (!store.open(QIODevice::WriteOnly))
        qFatal("cannot seed the settings store");
    store.write("[General]\nip_address=127.0.0.1\n");
    store.close();

    QStringList arguments;
    for (const QString &host : hosts)
        arguments << QStringLiteral("--host") << host;
    arguments << QStringLiteral("--tcp") << QStringLiteral("watch") << QStringLiteral("--interval")
              << QString::number(interval) << QStringLiteral("--duration")
              << QString::number(seconds) << QStringLiteral("--csv") << csv;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    process.start(QStringLiteral(VP_POLVANE), arguments);
    if (!process.waitForFinished(int(seconds * 1000) + 30000) || process.exitCode() != exitCode)
        qFatal("polvane watch failed");
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto cpu = [](const rusage &usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return cpu(after) - cpu(before);
}

} // namespace

int main(int argc, char *argv[])
{
    bench::prepareEnvironment();
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;

    // Back to back against one supply.
    const auto single = startSupply();
    // The loopback is measured before and after the run, so a change in the
    // machine's load during it moves the limit less.
    QVector<double> blocks;
    loopbackExchangeSeconds(single->address(), &blocks);
    const QString fastCsv = dir.filePath(QStringLiteral("fast.csv"));
    const double fastCpu = watch({single->address()}, 0, fastSeconds, fastCsv);
    loopbackExchangeSeconds(single->address(), &blocks);
    const double exchangeSeconds = bench::median(blocks);
    const double limit = 1.0 / (exchangesPerSample * exchangeSeconds);
    const QList<qint64> fast = readRows(fastCsv).times.value(single->address());
    if (fast.size() < 2)
        qFatal("too few samples");
    const double rate = double(fast.size() - 1) / (double(fast.last() - fast.first()) / 1000.0);
    const double yardstickUs = bench::median(yardstickCpu) * 1e6;
    std::printf("loopback exchange %.1f us, limit %.0f samples/s; watch --interval 0: %d samples, "
                "%.0f samples/s\n",
                exchangeSeconds * 1e6, limit, int(fast.size()), rate);
    std::printf("CPU per exchange: watch --interval 0 %.1f us, yardstick %.1f us\n",
                fastCpu / (double(fast.size()) * exchangesPerSample) * 1e6, yardstickUs);
    std::fflush(stdout);

    // A rack at 10 samples per second each.
    std::vector<std::unique_ptr<sim::SimulatedSupply>> rack;
    QStringList hosts;
    for (int i = 0; i < supplies; ++i) {
        rack.push_back(startSupply());
        hosts << rack.back()->address();
    }
    const QString rackCsv = dir.filePath(QStringLiteral("rack.csv"));
    QElapsedTimer wall;
    wall.start();
    const double cpuSeconds = watch(hosts, intervalMs, rackSeconds, rackCsv);
    const double coreShare = cpuSeconds / (double(wall.nsecsElapsed()) / 1e9);
    const Rows rows = readRows(rackCsv);
    // A sample is on time when it follows the one before within half an
    // interval of its slot; a missed slot counts against the fraction.
    const int expectedGaps = int(rackSeconds * 1000 / intervalMs) - 1;
    int onTime = 0;
    for (const QString &host : hosts) {
        const QList<qint64> times = rows.times.value(host);
        for (int i = 1; i < times.size() && i <= expectedGaps; ++i) {
            const qint64 gap = times.at(i) - times.at(i - 1);
            onTime += gap >= intervalMs / 2 && gap <= intervalMs * 3 / 2 ? 1 : 0;
        }
    }
    const double onTimeFraction = double(onTime) / double(expectedGaps * supplies);
    int rackSamples = 0;
    for (const QString &host : hosts)
        rackSamples += rows.times.value(host).size();
    std::printf("%d supplies at %d ms for %.0f s: %d of %d samples on time, %.2f s of CPU, "
                "%.2f %% of a core\n",
                supplies, intervalMs, rackSeconds, onTime, expectedGaps * supplies, cpuSeconds,
                coreShare * 100);
    std::printf("CPU per exchange: 32 supplies %.1f us, yardstick %.1f us\n",
                cpuSeconds / (double(qMax(1, rackSamples)) * exchangesPerSample) * 1e6,
                yardstickUs);
    std::fflush(stdout);

    // One supply that floods the link, at the rack's pace.
    const auto flooding = startSupply(sim::Fault::Stream);
    const QString loadBefore = bench::loadAverages();
    QElapsedTimer floodWall;
    floodWall.start();
    const double floodCpu = watch({flooding->address()}, intervalMs, floodSeconds,
                                  dir.filePath(QStringLiteral("flood.csv")), 3);
    const double floodShare = floodCpu / (double(floodWall.nsecsElapsed()) / 1e9);
    std::printf("1 flooding supply at %d ms for %.0f s: %.2f s of CPU, %.2f %% of a core "
                "(load %s before, %s after)\n",
                intervalMs, floodSeconds, floodCpu, floodShare * 100, qPrintable(loadBefore),
                qPrintable(bench::loadAverages()));
    std::fflush(stdout);

    return bench::verdict(QStringLiteral("cli watch"),
                          {{QStringLiteral("back-to-back rate / loopback limit"), rate / limit,
                            QString(), 0.8, bench::Bound::AtLeast},
                           {QStringLiteral("32 supplies on time"), onTimeFraction, QString(), 0.98,
                            bench::Bound::AtLeast},
                           {QStringLiteral("32 supplies CPU"), coreShare * 100,
                            QStringLiteral(" %"), 5.0, bench::Bound::AtMost, 2},
                           {QStringLiteral("1 flooding supply CPU"), floodShare * 100,
                            QStringLiteral(" %"), 5.0, bench::Bound::AtMost, 2}});
}
