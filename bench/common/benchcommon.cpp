// SPDX-License-Identifier: MIT
#include "benchcommon.h"

#include "simulatedsupply.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Serves both public CPU clocks. If the clock cannot be read, the zeroed timespec makes the result
// 0. Only the difference between two readings is a cost.
double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

namespace bench {

void prepareEnvironment()
{
    // A value the caller has already set wins; an unset or empty one is replaced.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
}

double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

void runFor(int ms)
{
    QEventLoop loop;
    // Qt's default coarse timer may be off by about 5 percent, which would stretch or shorten a
    // measured period.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The timer can fire only when run() turns an event loop. With looks at 5 and 10 ms and then a
// block until 60 ms, the gap recorded is 50. An unblocked loop still reports about lookMs, the
// timer's own period.
qint64 longestStall(const std::function<void()> &run, int lookMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    look.start(lookMs);
    run();
    look.stop();
    // Counts the stretch since the last look; if run() never turns the loop, this is its whole
    // duration.
    return qMax(longest, clock.elapsed() - last);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs, int lookMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(lookMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&]() {
        if (done())
            loop.quit();
    });
    // With the loop as receiver, a timeout still pending when done() comes first is dropped along
    // with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    // Asked once more, so a condition that came true between the last look and the timeout still
    // counts.
    return done();
}

bool readRunDone(const sim::SimulatedSupply &supply)
{
    int cells = 0;
    // Repeated items count too, so this is a tally, not a check for distinct cells.
    for (const QByteArray &item : supply.received(sim::Port::Command))
        cells += item.startsWith("MRG:") ? 1 : 0;
    return cells >= 31;
}

QString loadAverages()
{
    QFile average(QStringLiteral("/proc/loadavg"));
    if (!average.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(average.readAll()).section(QLatin1Char(' '), 0, 2);
}

double percentile(QVector<double> values, double share)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // For 10 values and a share of 0.95, ceil(9.5) - 1 gives index 9, the largest. A share of 0
    // would give -1, hence the clamp.
    const int at = qBound(0, int(std::ceil(share * values.size())) - 1, int(values.size()) - 1);
    return values.at(at);
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2.0;
}

int verdict(const QString &benchmark, const QVector<Figure> &figures)
{
    bool allMet = true;
    QStringList parts;
    for (const Figure &figure : figures) {
        // Compares the unrounded value, so 2.0004 against at most 2.0 is missed although both
        // print as 2.000.
        const bool met = figure.bound == Bound::AtLeast ? figure.value >= figure.limit
                                                        : figure.value <= figure.limit;
        allMet = allMet && met;
        const double ratio = figure.limit != 0.0 ? figure.value / figure.limit : 0.0;
        // One arg() call fills all places in a single pass, so a percent sign in a label or unit
        // is not taken for a placeholder.
        parts << QStringLiteral("%1 %2%3 (limit %4 %5%3, ratio %6%7)")
                     .arg(figure.label, QString::number(figure.value, 'f', figure.decimals),
                          figure.unit,
                          figure.bound == Bound::AtLeast ? QStringLiteral(">=")
                                                         : QStringLiteral("<="),
                          QString::number(figure.limit, 'f', figure.decimals),
                          QString::number(ratio, 'f', 3),
                          met ? QString() : QStringLiteral(", missed"));
    }
    std::printf("RESULT %s: %s: %s\n", qPrintable(benchmark),
                qPrintable(parts.join(QStringLiteral("; "))), allMet ? "met" : "MISSED");
    std::fflush(stdout);
    return allMet ? 0 : 1;
}

} // namespace bench
