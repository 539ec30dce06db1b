// SPDX-License-Identifier: MIT
#include "commands.h"
#include "sampler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace cli {

namespace {

// The longest a row taken waits in the buffer before it is written out.
constexpr int rowFlushMs = 100;

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing else is async-signal-safe enough to leave the handler with.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Quits the event loop on Ctrl-C or SIGTERM, so the rows taken are flushed.
std::unique_ptr<QSocketNotifier> catchInterrupt()
{
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return nullptr;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return notifier;
}

// How long after the last slot the next sample of a supply starts: the next
// slot on the grid of the interval, skipping those a long sample overran.
qint64 nextSlot(qint64 lastSlot, qint64 elapsed, qint64 interval)
{
    qint64 next = lastSlot + interval;
    while (next + interval / 2 < elapsed)
        next += interval;
    return next;
}

} // namespace

Exit runWatch(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Samples every supply named at the interval, side by side, until the duration ends "
           "or Ctrl-C: current, voltage, DC link, both temperatures, output and fault. A missed "
           "reading is an empty field."));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      tr("Milliseconds between samples (default 1000; 0 samples "
                                         "as fast as the supply answers)."),
                                      QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      tr("Seconds to sample for (default: until Ctrl-C)."),
                                      QStringLiteral("S"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 tr("Write one CSV row per supply and sample to FILE, or to "
                                    "stdout for -."),
                                 QStringLiteral("FILE|-"));
    parser.addOptions({interval, duration, csv});
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("watch [options]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("watch takes no arguments"));
    const std::optional<qint64> intervalMs = parseCount(parser.value(interval));
    if (!intervalMs)
        return usageError(tr("--interval takes milliseconds"));
    std::optional<double> seconds;
    if (parser.isSet(duration)) {
        seconds = parseNumber(parser.value(duration));
        if (!seconds || *seconds <= 0)
            return usageError(tr("--duration takes seconds"));
    }

    const bool table = !parser.isSet(csv) && ::isatty(STDOUT_FILENO);
    QFile output;
    if (!table) {
        const QString path = parser.isSet(csv) ? parser.value(csv) : QStringLiteral("-");
        bool opened = false;
        if (path == QLatin1String("-")) {
            opened = output.open(stdout, QIODevice::WriteOnly);
        } else {
            output.setFileName(path);
            opened = output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        if (!opened)
            return usageError(tr("cannot write %1: %2").arg(path, output.errorString()));
    }
    // Each row goes out within a tenth of a second of being taken; flushing
    // them in batches keeps a fast sampling from paying a write per row.
    QTimer flusher;
    flusher.setSingleShot(true);
    QObject::connect(&flusher, &QTimer::timeout, [&output]() { output.flush(); });
    const auto writeLine = [&output, &flusher](const QString &line) {
        output.write(line.toUtf8() + '\n');
        if (!flusher.isActive())
            flusher.start(rowFlushMs);
    };
    if (!table)
        writeLine(csvHeader());

    const std::unique_ptr<QSocketNotifier> interrupt = catchInterrupt();
    QElapsedTimer clock;
    clock.start();
    QMap<QString, Snapshot> latest;
    QMap<QString, bool> everAnswered;
    QTimer redraw;
    int drawnLines = 0;
    if (table) {
        redraw.setInterval(100);
        QObject::connect(&redraw, &QTimer::timeout, [&]() {
            const QStringList lines = tableLines(latest.values());
            QString text = drawnLines > 0 ? QStringLiteral("\033[%1A").arg(drawnLines) : QString();
            for (const QString &line : lines)
                text += QStringLiteral("\033[K") + line + QLatin1Char('\n');
            printOut(text);
            drawnLines = lines.size();
        });
        redraw.start();
    }

    std::vector<std::unique_ptr<Sampler>> samplers;
    std::vector<std::unique_ptr<QTimer>> timers;
    for (const QString &host : context.hosts) {
        auto sampler =
            std::make_unique<Sampler>(host, context.port, context.transport, context.answerWaitMs);
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        Sampler *s = sampler.get();
        QTimer *t = timer.get();
        auto slot = std::make_shared<qint64>(0);
        everAnswered.insert(host, false);
        QObject::connect(t, &QTimer::timeout, s, [s]() { s->start(); });
        QObject::connect(s, &Sampler::answeringChanged, [host](bool answering) {
            reportFailure(host, answering ? tr("answering again") : tr("not answering"));
        });
        QObject::connect(s, &Sampler::sampled, [&, s, t, slot](const Snapshot &sample) {
            if (sample.current || sample.voltage || sample.dcLink || sample.tempShunt ||
                sample.tempMosfet || sample.statusWord)
                everAnswered[sample.host] = true;
            if (table)
                latest.insert(sample.host, sample);
            else
                writeLine(csvRow(sample));
            if (*intervalMs == 0) {
                s->start();
                return;
            }
            *slot = nextSlot(*slot, clock.elapsed(), *intervalMs);
            t->start(int(qMax<qint64>(0, *slot - clock.elapsed())));
        });
        samplers.push_back(std::move(sampler));
        timers.push_back(std::move(timer));
    }
    for (auto &sampler : samplers)
        sampler->start();
    if (seconds)
        QTimer::singleShot(int(*seconds * 1000.0), Qt::PreciseTimer, QCoreApplication::instance(),
                           &QCoreApplication::quit);
    QCoreApplication::exec();
    if (output.isOpen())
        output.flush();

    for (auto it = everAnswered.cbegin(); it != everAnswered.cend(); ++it) {
        if (!it.value())
            return Exit::NoConnection;
    }
    return Exit::Done;
}

} // namespace cli
