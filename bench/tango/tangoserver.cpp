// SPDX-License-Identifier: MIT
// Tango server load: one polvane-tango with 32 devices on 32 simulated
// supplies at 127.0.1.N, Current and State polled every 100 ms. For 20 s a
// client reads Current from every device once per period, as a synoptic panel
// does, and the polling history of every device is sampled. Prints the client's read
// latency (p50, p99), the fraction of polls on time and the server's CPU per
// device.

#include "benchcommon.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int deviceCount = 32;
constexpr int pollMs = 100;
constexpr int measuredSeconds = 20;
constexpr int historySampleMs = 500;
// A poll is on time when it follows the one before within a tenth of the period.
constexpr double onTimeSlackMs = pollMs / 10.0;

// The server's user and system CPU so far, in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold blanks, start past its ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;

    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
    QString database = QStringLiteral("polvane-tango/bench/DEVICE/PolvanePowerSupply: ");
    QString properties;
    for (int n = 1; n <= deviceCount; ++n) {
        sim::SupplyOptions options;
        options.address = QStringLiteral("127.0.1.%1").arg(n);
        supplies.push_back(std::make_unique<sim::SimulatedSupply>(options));
        if (!supplies.back()->start())
            qFatal("supply %d did not start: %s", n, qPrintable(supplies.back()->errorString()));
        const QString name = QStringLiteral("bench/polvane/%1").arg(n);
        database += (n > 1 ? QStringLiteral(",\\\n    ") : QString()) + name;
        properties += name + QStringLiteral("->Host: ") + options.address + QLatin1Char('\n');
    }
    QFile file(scratch.filePath(QStringLiteral("bench.db")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write((database + QLatin1Char('\n') + properties).toLatin1()) < 0)
        qFatal("cannot write the file database");
    file.close();

    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free loopback port");
    const quint16 port = probe.serverPort();
    probe.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(POLVANE_TANGO),
                 {QStringLiteral("bench"), QStringLiteral("-file=") + file.fileName(),
                  QStringLiteral("-ORBendPoint"),
                  QStringLiteral("giop:tcp:127.0.0.1:%1").arg(port)});
    QByteArray output;
    QElapsedTimer started;
    started.start();
    while (!output.contains("Ready to accept request") && started.elapsed() < 30000 &&
           server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(200);
        output += server.readAll();
    }
    if (!output.contains("Ready to accept request"))
        qFatal("the server did not start: %s", output.constData());

    int status = 1;
    try {
        std::vector<std::unique_ptr<Tango::DeviceProxy>> devices;
        for (int n = 1; n <= deviceCount; ++n) {
            std::string name = QStringLiteral("tango://127.0.0.1:%1/bench/polvane/%2#dbase=no")
                                   .arg(port)
                                   .arg(n)
                                   .toStdString();
            devices.push_back(std::make_unique<Tango::DeviceProxy>(name));
        }
        for (auto &device : devices) {
            QElapsedTimer waiting;
            waiting.start();
            while (device->state() == Tango::UNKNOWN && waiting.elapsed() < 15000)
                ::usleep(100000);
            device->poll_attribute("Current", pollMs);
            device->poll_attribute("State", pollMs);
            device->command_inout("On");
        }
        // Let every polling thread settle into its period before measuring.
        ::usleep(2000 * 1000);

        std::vector<double> latenciesMs;
        std::vector<QSet<qint64>> pollTimes(deviceCount);
        const double cpuBefore = processCpuSeconds(server.processId());
        QElapsedTimer wall;
        wall.start();
        qint64 nextSample = 0;
        qint64 nextRound = 0;
        while (wall.elapsed() < measuredSeconds * 1000) {
            // One round over every device per polling period, as a synoptic panel refreshes.
            const qint64 early = nextRound - wall.elapsed();
            if (early > 0)
                ::usleep(useconds_t(early * 1000));
            nextRound += pollMs;
            for (auto &device : devices) {
                QElapsedTimer one;
                one.start();
                Tango::DeviceAttribute value = device->read_attribute("Current");
                latenciesMs.push_back(double(one.nsecsElapsed()) / 1e6);
                double current = 0.0;
                value >> current;
            }
            if (wall.elapsed() >= nextSample) {
                nextSample += historySampleMs;
                for (int i = 0; i < deviceCount; ++i) {
                    std::unique_ptr<std::vector<Tango::DeviceAttributeHistory>> history(
                        devices[i]->attribute_history("Current", 10));
                    for (Tango::DeviceAttributeHistory &record : *history) {
                        const Tango::TimeVal &when = record.get_date();
                        pollTimes[i].insert(qint64(when.tv_sec) * 1000000 + when.tv_usec);
                    }
                }
            }
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds(server.processId()) - cpuBefore;

        int polls = 0;
        int onTime = 0;
        for (const QSet<qint64> &times : pollTimes) {
            QList<qint64> sorted = times.values();
            std::sort(sorted.begin(), sorted.end());
            for (int k = 1; k < sorted.size(); ++k) {
                const double gapMs = double(sorted[k] - sorted[k - 1]) / 1000.0;
                ++polls;
                onTime += std::abs(gapMs - pollMs) <= onTimeSlackMs ? 1 : 0;
            }
        }
        const double onTimeFraction = polls ? double(onTime) / polls : 0.0;
        const double cpuPerDevice = 100.0 * cpu / seconds / deviceCount;
        const double p50 = percentile(latenciesMs, 0.50);
        const double p99 = percentile(latenciesMs, 0.99);
        std::printf("%d devices, Current and State polled every %d ms, %.1f s: %zu client reads "
                    "of Current (p50 %.3f ms, p99 %.3f ms); %d poll intervals, %d within %.0f ms "
                    "of the period; server CPU %.2f s, %.3f%% of a core per device\n",
                    deviceCount, pollMs, seconds, latenciesMs.size(), p50, p99, polls, onTime,
                    onTimeSlackMs, cpu, cpuPerDevice);
        std::fflush(stdout);
        for (auto &device : devices)
            device->command_inout("Off");
        devices.clear();
        // No latency target is given; the answer wait (50 ms) bounds any read.
        status = bench::verdict(QStringLiteral("tango server"),
                                {{QStringLiteral("Current read p50"), p50, QStringLiteral(" ms"),
                                  50.0, bench::Bound::AtMost},
                                 {QStringLiteral("Current read p99"), p99, QStringLiteral(" ms"),
                                  50.0, bench::Bound::AtMost},
                                 {QStringLiteral("polls on time"), onTimeFraction, QString(), 0.98,
                                  bench::Bound::AtLeast},
                                 {QStringLiteral("server CPU per device"), cpuPerDevice,
                                  QStringLiteral("%"), 0.3, bench::Bound::AtMost}});
    } catch (const Tango::DevFailed &failure) {
        std::fprintf(stderr, "tangoserver: %s\n", failure.errors[0].desc.in());
        status = 2;
    }

    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(3000);
    }
    for (auto &supply : supplies)
        supply->stop();
    return status;
}
