// SPDX-License-Identifier: MIT
// A client's read latency on polvane-tango under the table of misbehaving
// supplies: each row has a server of its own on a file database, with one
// device on one simulated supply, Current and State polled by Tango every
// 100 ms, as a facility runs them. Once the supply misbehaves, a client reads
// Current straight from the device (source DEV) as fast as it can for a few
// seconds; every read counts, failed ones too. Prints per row the reads, the
// failed ones, and their latency p50, p99 and the longest; the closing line
// gives the worst p99 against twice the answer wait plus 20 ms.
//
// Usage: readlatency [--seconds 5] [--polled 100] [--cache-dev]
//   --polled     the polling period of Current and State, in ms
//   --cache-dev  reads with Tango's default source, the polling buffer while
//                the attribute is polled, instead of straight from the device

#include "benchcommon.h"
#include "devicereads.h"
#include "misbehaviours.h"
#include "serverprocess.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace conformance;

namespace {

constexpr int rowsAtOnce = 4;
constexpr int defaultPolledMs = 100;
constexpr qint64 readyWithinMs = 20000;
const QString deviceName = QStringLiteral("latency/polvane/1");

struct RowResult {
    QString problem;
    int reads = 0;
    int failed = 0;
    double p50 = 0.0;
    double p99 = 0.0;
    double longest = 0.0;
};

void runRow(const Misbehaviour &row, sim::SimulatedSupply &supply, const QString &dbPath,
            int seconds, int polledMs, Tango::DevSource source, RowResult &result)
{
    tangotest::ServerProcess server;
    const QString database = tangotest::fileDatabase(
        QStringLiteral("latency"), deviceName, supply.address(), row.transport, row.answerWaitMs);
    if (!server.startOnFileDatabase(QStringLiteral("latency"), database, dbPath)) {
        result.problem = server.error();
        return;
    }
    try {
        std::string name = server.proxyName(deviceName);
        Tango::DeviceProxy device(name);
        device.set_source(source);
        device.set_timeout_millis(5000);
        QElapsedTimer clock;
        clock.start();
        while (tangotest::stateOf(device) != Tango::ON && clock.elapsed() < readyWithinMs)
            QThread::msleep(100);
        device.poll_attribute("Current", polledMs);
        device.poll_command("State", polledMs);
        // The polling buffer fills first, so every read meets the polling's steady pace.
        QThread::msleep(quint32(2 * polledMs));
        misbehave(supply, row);
        QVector<double> latencies;
        clock.restart();
        while (clock.elapsed() < seconds * 1000) {
            QElapsedTimer one;
            one.start();
            try {
                // An attribute's error shows only when its value is taken.
                double value = 0.0;
                device.read_attribute("Current") >> value;
            } catch (const Tango::DevFailed &) {
                ++result.failed;
            }
            latencies << one.nsecsElapsed() / 1e6;
        }
        supply.setFault(sim::Fault::None);
        result.reads = int(latencies.size());
        result.p50 = bench::percentile(latencies, 0.50);
        result.p99 = bench::percentile(latencies, 0.99);
        result.longest = bench::percentile(latencies, 1.0);
    } catch (const Tango::DevFailed &failure) {
        result.problem = QString::fromLatin1(failure.errors[0].desc.in());
    }
    server.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    int seconds = 5;
    int polledMs = defaultPolledMs;
    Tango::DevSource source = Tango::DEV;
    const QStringList arguments = application.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds") && i + 1 < arguments.size()) {
            seconds = qMax(1, arguments[++i].toInt());
        } else if (arguments[i] == QLatin1String("--polled") && i + 1 < arguments.size()) {
            polledMs = qMax(10, arguments[++i].toInt());
        } else if (arguments[i] == QLatin1String("--cache-dev")) {
            source = Tango::CACHE_DEV;
        } else {
            std::fprintf(stderr, "usage: readlatency [--seconds 5] [--polled 100] [--cache-dev]\n");
            return 2;
        }
    }
    Tango::ApiUtil::instance();
    smallSanitizerQuarantine();
    QTemporaryDir scratch;
    const QString loadBefore = bench::loadAverages();
    std::printf("Current read from %s, Current and State polled every %d ms, %d s per row\n"
                "load averages before: %s\n",
                source == Tango::DEV ? "the device" : "the polling buffer", polledMs, seconds,
                qPrintable(loadBefore));

    const QList<Misbehaviour> &rows = misbehaviours();
    std::vector<RowResult> results(size_t(rows.size()));
    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
    const int block = int(::getpid()) & 0xff;
    for (int i = 0; i < rows.size(); ++i) {
        sim::SupplyOptions options;
        options.address = QStringLiteral("127.0.%1.%2").arg(block).arg(i + 1);
        options.transport = rows.at(i).transport;
        supplies.push_back(std::make_unique<sim::SimulatedSupply>(options));
        if (!supplies.back()->start()) {
            std::printf("the supply at %s did not start: %s\nRESULT tango read latency: nothing "
                        "measured: FAILED\n",
                        qPrintable(options.address), qPrintable(supplies.back()->errorString()));
            return 2;
        }
        makeDistinct(*supplies.back());
    }
    for (int from = 0; from < rows.size(); from += rowsAtOnce) {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = from; i < qMin(from + rowsAtOnce, int(rows.size())); ++i) {
            const QString path = scratch.filePath(QStringLiteral("row%1.db").arg(i));
            threads.emplace_back(QThread::create([&, i, path]() {
                runRow(rows.at(i), *supplies[size_t(i)], path, seconds, polledMs, source,
                       results[size_t(i)]);
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            thread->wait();
    }

    std::printf("%-40s %6s %6s %8s %8s %8s %8s\n", "row", "reads", "failed", "p50 ms", "p99 ms",
                "max ms", "bound");
    double worstRatio = 0.0;
    double worstP99 = 0.0;
    QString worstRow;
    int problems = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const RowResult &r = results[size_t(i)];
        const double bound = 2.0 * rows.at(i).answerWaitMs + 20.0;
        if (!r.problem.isEmpty()) {
            std::printf("%-40s not measured: %s\n", rows.at(i).name, qPrintable(r.problem));
            ++problems;
            continue;
        }
        std::printf("%-40s %6d %6d %8.1f %8.1f %8.1f %8.0f\n", rows.at(i).name, r.reads, r.failed,
                    r.p50, r.p99, r.longest, bound);
        if (r.p99 / bound > worstRatio) {
            worstRatio = r.p99 / bound;
            worstP99 = r.p99;
            worstRow = QString::fromLatin1(rows.at(i).name);
        }
    }
    std::printf("worst p99: %.1f ms (%s)\nload averages before: %s, after: %s\n", worstP99,
                qPrintable(worstRow), qPrintable(loadBefore), qPrintable(bench::loadAverages()));
    std::fflush(stdout);
    for (auto &supply : supplies)
        supply->stop();
    return bench::verdict(
        QStringLiteral("tango read latency"),
        {{QStringLiteral("Current read p99 over twice the answer wait plus 20 ms (worst row)"),
          worstRatio, QString(), 1.0, bench::Bound::AtMost, 2},
         {QStringLiteral("rows not measured"), double(problems), QString(), 0.0,
          bench::Bound::AtMost, 0}});
}
