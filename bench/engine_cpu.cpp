// SPDX-License-Identifier: MIT
// The link engine's CPU: 32 supplies sampled at 10 Hz by Sampler on one event
// loop (polvane watch), and 32 ServerLinks each polled every 100 ms from a
// thread of its own (a Tango device each). The figures are the engine's own
// threads' CPU, without the simulated supplies', as a share of one core, and
// per exchange.
#include "benchcommon.h"
#include "enginehelpers.h"

#include "engine/sampler.h"
#include "engine/serverlink.h"
#include "protocol/commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Runs two measurements in turn against one set of supplies and passes both to a single verdict.
// The first drives the samplers from a timer on the main thread, so that thread's own clock gives
// their CPU. The second spreads the work over link threads, read from /proc by name, and caller
// threads, which each add their own CPU to a shared total before ending. Connecting and warming up
// come before each starting reading, and the threads being read must still exist at the closing
// one.
constexpr int supplies = 32;
constexpr int runMs = 10000;

// The CPU seconds of this process's threads whose name starts with prefix.
double threadsCpuSeconds(const QByteArray &prefix)
{
    const double tick = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs)) {
        // A thread can end between the listing and this open; it is then skipped and its CPU is
        // missing from the total.
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith(prefix))
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The thread name stands in brackets and may itself hold spaces or brackets, so splitting
        // starts two characters after the last closing one. Index 0 is then field 3 of the line,
        // which puts field 14 at index 11.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the whole line.
        total += (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick;
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<sim::SimulatedSupply>> sims;
    for (int i = 0; i < supplies; ++i)
        sims.push_back(enginetest::startSupply());

    // polvane watch: every sampler on this thread's loop, a sample each 100 ms.
    std::vector<std::unique_ptr<engine::Sampler>> samplers;
    long samples = 0;
    for (auto &supply : sims) {
        samplers.push_back(std::make_unique<engine::Sampler>(enginetest::optionsFor(*supply)));
        QObject::connect(samplers.back().get(), &engine::Sampler::sampled,
                         [&samples](const engine::Sample &sample) {
                             if (sample.answered)
                                 ++samples;
                         });
    }
    for (auto &sampler : samplers)
        sampler->start();
    // The first round of samples is started before this wait, so its cost stays out of the
    // measured span.
    bench::runFor(2000);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (auto &sampler : samplers)
            sampler->start();
    });
    // Drops the samples counted during the warm-up; the signal handler keeps adding to the same
    // variable.
    samples = 0;
    const double watchStart = bench::threadCpuSeconds();
    tick.start(100);
    bench::runFor(runMs);
    tick.stop();
    const double watchCpu = bench::threadCpuSeconds() - watchStart;
    // The CPU is already read; this lets samples still under way finish and be counted before the
    // samplers are destroyed.
    bench::runFor(500);
    samplers.clear();
    const double watchShare = 100.0 * watchCpu / (runMs / 1000.0);
    // A sample counts as six exchanges. With all 3200 samples answered (32 supplies, 10 a second,
    // 10 s) there are 19200 exchanges, so 0.5 s of CPU is about 26 us each and a share of 5%. The
    // lower bound of 1 avoids dividing by zero when nothing answered.
    const double watchPerExchange = 1e6 * watchCpu / double(qMax(1L, samples * 6));

    // polvane-tango: a ServerLink per device, polled from the device's thread.
    std::vector<std::unique_ptr<engine::ServerLink>> links;
    for (auto &supply : sims)
        links.push_back(std::make_unique<engine::ServerLink>(enginetest::optionsFor(*supply)));
    bench::waitFor(
        [&] {
            for (auto &link : links) {
                if (!link->reachable())
                    return false;
            }
            return true;
        },
        10000);
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::atomic<double> callerCpu{0};
    std::vector<std::unique_ptr<QThread>> devices;
    // A baseline, so that CPU the link threads spent on connecting is subtracted later.
    const double linksStart = threadsCpuSeconds("link ");
    for (auto &link : links) {
        engine::ServerLink *own = link.get();
        // Each thread holds a bare pointer to its link and references to the locals above, so all
        // of them must outlive it; the wait() calls below ensure that before links is cleared.
        devices.emplace_back(QThread::create([own, &stop, &exchanges, &callerCpu] {
            const double start = bench::threadCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            // Slots are fixed multiples of 100 ms from the thread's start, so a late poll does not
            // shift later ones: if one ends at 150 ms, the slot at 100 runs at once and the next
            // still waits for 200.
            for (qint64 next = 0; !stop; next += 100) {
                // The clock may pass the slot between the test and the sleep; at least 1 ms keeps
                // a negative difference from turning into a huge unsigned sleep.
                while (clock.elapsed() < next && !stop)
                    QThread::msleep(quint32(qMax<qint64>(1, next - clock.elapsed())));
                if (own->exchange(protocol::read_c, engine::Kind::Reading).complete)
                    ++exchanges;
            }
            double seen = callerCpu.load();
            // A failed exchange reloads seen with the current total, so the retry adds to what
            // other threads have stored meanwhile and no share is lost.
            while (!callerCpu.compare_exchange_weak(seen, seen + bench::threadCpuSeconds() - start))
                ;
        }));
        devices.back()->start();
    }
    QThread::msleep(runMs);
    stop = true;
    for (auto &device : devices)
        device->wait();
    // Read before links.clear(), since a thread that has ended no longer appears under /proc. The
    // callers have ended by now, which is why they report their CPU through callerCpu.
    const double linksCpu = threadsCpuSeconds("link ") - linksStart;
    links.clear();
    // With 0.96 s of CPU in all, 100 * 0.96 / 10 / 32 gives 0.3% per device; over 3200 complete
    // exchanges the same CPU is 300 us each, so both server limits are reached together.
    const double perDevice = 100.0 * (linksCpu + callerCpu.load()) / (runMs / 1000.0) / supplies;
    const double serverPerExchange =
        1e6 * (linksCpu + callerCpu.load()) / double(qMax(1L, exchanges.load()));

    return bench::verdict(QStringLiteral("link engine CPU"),
                          {{QStringLiteral("watch, 32 supplies at 10 Hz"), watchShare,
                            QStringLiteral("% of a core"), 5.0, bench::Bound::AtMost, 2},
                           {QStringLiteral("watch, CPU per exchange"), watchPerExchange,
                            QStringLiteral("us"), 100.0, bench::Bound::AtMost, 1},
                           {QStringLiteral("watch, samples answered per supply per s"),
                            double(samples) / supplies / (runMs / 1000.0), QStringLiteral("/s"),
                            9.0, bench::Bound::AtLeast, 2},
                           {QStringLiteral("server, per device at 100 ms"), perDevice,
                            QStringLiteral("% of a core"), 0.3, bench::Bound::AtMost, 3},
                           {QStringLiteral("server, CPU per exchange"), serverPerExchange,
                            QStringLiteral("us"), 300.0, bench::Bound::AtMost, 1}});
}
