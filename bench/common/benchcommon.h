// SPDX-License-Identifier: MIT
#ifndef BENCHCOMMON_H
#define BENCHCOMMON_H

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

namespace sim {
class SimulatedSupply;
}

// Small pieces every benchmark shares: CPU clocks, event-loop waits and the
// closing line that states the figure against its limit.
namespace bench {

/// Points the platform at offscreen (unless chosen already) and quietens its
/// warnings; call before the application object exists.
void prepareEnvironment();

/// CPU time the calling thread has used so far, in seconds.
double threadCpuSeconds();

/// CPU time the whole process has used so far, in seconds.
double processCpuSeconds();

/// Runs the event loop for ms milliseconds.
void runFor(int ms);

/// The longest gap, in ms, between two turns of the event loop while run() lasts, as a timer
/// firing every lookMs sees it: how long the loop was kept from input.
qint64 longestStall(const std::function<void()> &run, int lookMs = 5);

/// Runs the event loop until done() holds, looking every lookMs; false when
/// timeoutMs passed first.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int lookMs = 50);

/// The median of the values (the mean of the middle two for an even count).
double median(QVector<double> values);

/// The value below which the given share (0 to 1) of the values lie, by nearest rank; 0 for none.
double percentile(QVector<double> values, double share);

/// The machine's load averages over 1, 5 and 15 minutes, as "0.52 0.61 0.70";
/// "unknown" where they cannot be read.
QString loadAverages();

/// True once the supply has received every cell of the read run a new
/// connection queues, after which the panel polls its periodic cycle.
bool readRunDone(const sim::SimulatedSupply &supply);

/// Whether a figure must stay at or above its limit, or at or below it.
enum class Bound { AtLeast, AtMost };

/// One measured figure with the limit it is held to.
struct Figure {
    QString label;
    double value;
    QString unit;
    double limit;
    Bound bound;
    int decimals = 3;
};

/// Prints the closing line: every figure with its limit and its ratio to the
/// limit, then the verdict; returns the exit code, 0 when all targets are met.
int verdict(const QString &benchmark, const QVector<Figure> &figures);

} // namespace bench

#endif
