// SPDX-License-Identifier: MIT
#include "commands.h"
#include "prometheus.h"
#include "report.h"
#include "supplylink.h"

#include "engine/sampler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// The longest a row taken waits in the buffer before it is written out.
constexpr int rowFlushMs = 100;
// How often a closed stdout is looked for while no row is due.
constexpr int closedOutputLookMs = 200;
// The longest run: what a timer can count in milliseconds, rounded down to whole days.
constexpr qint64 longestDurationS = 24 * 86400;

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = char(signal);
    // Nothing else is async-signal-safe enough to leave the handler with.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Quits the event loop on Ctrl-C or SIGTERM, so the rows taken are flushed;
// SIGHUP calls hangUp instead.
std::unique_ptr<QSocketNotifier> catchInterrupt(const std::function<void()> &hangUp)
{
    if (signalPipe[0] < 0 && ::pipe(signalPipe) != 0)
        return nullptr;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [hangUp]() {
        char signal = 0;
        if (::read(signalPipe[0], &signal, 1) == 1 && signal == SIGHUP)
            hangUp();
        else
            QCoreApplication::quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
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

// Where the rows go: a file descriptor written with checked writes that
// never block, so a full disk or a closed pipe is noticed at once and an
// output that takes nothing (a FIFO without a reader, a reader that stopped)
// holds up neither the sampling nor the end of the run. Rows are written
// whole or not at all.
class RowOutput
{
public:
    /// The header, when given, starts every empty file opened.
    explicit RowOutput(const QByteArray &headerLine) : header(headerLine)
    {
        retry.setInterval(fifoRetryMs);
        QObject::connect(&retry, &QTimer::timeout, [this]() {
            if (!openNow(true)) {
                if (errno != ENXIO)
                    writeFailed(name, errno);
                return;
            }
            retry.stop();
            flush();
        });
    }
    ~RowOutput() { shut(); }
    /// Opens the file, or stdout for "-"; false with errno set when it
    /// cannot. A FIFO without a reader yet is opened once one comes.
    bool open(const QString &path, bool append)
    {
        name = path == QLatin1String("-") ? QStringLiteral("stdout") : path;
        file = path == QLatin1String("-") ? QString() : path;
        if (file.isEmpty()) {
            fd = STDOUT_FILENO;
            opened(QByteArray());
            return true;
        }
        if (openNow(append))
            return true;
        if (errno != ENXIO)
            return false;
        retry.start();
        return true;
    }
    /// Opens the file afresh (after log rotation), appending; stdout stays.
    void reopen()
    {
        if (file.isEmpty())
            return;
        flush();
        shut();
        if (!openNow(true)) {
            if (errno != ENXIO)
                writeFailed(name, errno);
            retry.start();
        }
        flush();
    }
    void add(const QByteArray &line)
    {
        buffer += line;
        // A reader that takes nothing would otherwise grow the rows without end.
        if (buffer.size() > backlogBytes)
            writeFailed(name, EAGAIN);
    }
    /// Writes what is buffered, as far as the output takes it now; ends the
    /// program when a write fails.
    void flush()
    {
        if (fd < 0)
            return;
        while (!buffer.isEmpty()) {
            // Whole rows, no more than a pipe takes in one piece.
            int size = buffer.size();
            if (!regular && size > PIPE_BUF) {
                size = int(buffer.lastIndexOf('\n', PIPE_BUF - 1)) + 1;
                if (size <= 0)
                    size = int(buffer.indexOf('\n')) + 1;
                if (size <= 0)
                    size = buffer.size();
            }
            if (!regular && !writable()) {
                waitWritable();
                return;
            }
            const qint64 before = regular ? fileSize() : 0;
            const ssize_t n = ::write(fd, buffer.constData(), size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                waitWritable();
                return;
            }
            if (n != ssize_t(size)) {
                const int error = n < 0 ? errno : EIO;
                // A row cut by a full disk is taken back: the file ends with its last whole row.
                if (regular && n > 0 &&
                    ::ftruncate(fd, off_t(before + buffer.lastIndexOf('\n', int(n) - 1) + 1)) != 0)
                    writeFailed(name, errno);
                writeFailed(name, error);
            }
            buffer.remove(0, size);
        }
    }
    /// True when every row taken was written.
    bool done() const { return buffer.isEmpty() && fd >= 0; }
    const QString &target() const { return name; }
    /// Ends the program quietly when the reader of the pipe went away.
    void checkReader() const
    {
        if (fd < 0)
            return;
        pollfd look{fd, 0, 0};
        if (::poll(&look, 1, 0) == 1 && (look.revents & POLLERR))
            writeFailed(name, EPIPE);
    }

private:
    bool openNow(bool append)
    {
        const QByteArray path = QFile::encodeName(file);
        struct stat info {
        };
        const bool fifo = ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
        // Our own description of a FIFO may block nothing: O_NONBLOCK, which
        // also fails at once while it has no reader.
        fd = ::open(path.constData(),
                    O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) |
                        (fifo ? O_NONBLOCK : 0),
                    0666);
        if (fd < 0)
            return false;
        opened(path);
        return true;
    }
    // The header goes into an empty output; rows appended to a file start on
    // a line of their own.
    void opened(const QByteArray &path)
    {
        struct stat info {
        };
        regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (!regular || info.st_size == 0) {
            buffer.prepend(header);
            return;
        }
        const int reader = path.isEmpty() ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (reader >= 0 && ::pread(reader, &last, 1, info.st_size - 1) == 1 && last != '\n')
            buffer.prepend('\n');
        if (reader >= 0)
            ::close(reader);
    }
    qint64 fileSize() const
    {
        struct stat info {
        };
        return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
    }
    // A stdout shared with the shell stays blocking; it is written only when it takes a pipe's
    // piece.
    bool writable() const
    {
        pollfd look{fd, POLLOUT, 0};
        return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLOUT | POLLERR | POLLHUP));
    }
    void waitWritable()
    {
        if (notifier)
            return;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this]() {
            notifier.release()->deleteLater();
            flush();
        });
    }
    void shut()
    {
        notifier.reset();
        if (fd > STDERR_FILENO)
            ::close(fd);
        fd = -1;
    }

    // How often a FIFO without a reader is tried again.
    static constexpr int fifoRetryMs = 100;
    // The rows held for an output that takes none, before the run gives up.
    static constexpr int backlogBytes = 16 << 20;
    QByteArray header;
    int fd = -1;
    bool regular = false;
    QString name;
    QString file;
    QByteArray buffer;
    QTimer retry;
    std::unique_ptr<QSocketNotifier> notifier;
};

// A row taken and not yet written, placed by its sample's slot and its host's
// place on the command line, so the rows of one slot come in the hosts' order.
struct PendingRow {
    qint64 slot;
    int host;
    QByteArray line;
};

// The refusal of a --prometheus file that is not a regular file or a new name: the feed is
// replaced by a rename at every sample, which a device or a FIFO must never be.
std::optional<Exit> feedRefused(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    return fileError(tr("--prometheus %1: not a regular file").arg(path));
}

} // namespace

Exit runWatch(const Context &context, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Samples every supply named at the interval, side by side, until the duration ends "
           "or Ctrl-C: current, voltage, DC link, both temperatures, output and fault. A missed "
           "reading is an empty field, null in JSON."));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      tr("Milliseconds between samples (default 1000; 0 samples "
                                         "as fast as the supply answers)."),
                                      QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption duration(
        QStringLiteral("duration"),
        tr("Seconds to sample for, at most %1 (default: until Ctrl-C).").arg(longestDurationS),
        QStringLiteral("S"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 tr("Write one CSV row per supply and sample to FILE, or to "
                                    "stdout for -."),
                                 QStringLiteral("FILE|-"));
    const QCommandLineOption append(QStringLiteral("append"),
                                    tr("Add the rows to the end of the --csv file; the header "
                                       "only goes into an empty file."));
    const QCommandLineOption prometheus(
        QStringLiteral("prometheus"),
        tr("Rewrite FILE at each sample with every supply's readings, state and link health in "
           "Prometheus' text format, for the node exporter's textfile collector; rows then go "
           "to stdout only with --csv or --json, or as the table at a terminal."),
        QStringLiteral("FILE"));
    parser.addOptions({interval, duration, csv, append, prometheus});
    if (const auto done = parseCommand(parser, arguments, QStringLiteral("watch [options]")))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("watch takes no arguments"));
    const std::optional<qint64> intervalMs = parseCount(parser.value(interval));
    if (!intervalMs || *intervalMs > longestDurationS * 1000)
        return usageError(tr("--interval takes milliseconds"));
    std::optional<double> seconds;
    if (parser.isSet(duration)) {
        seconds = parseNumber(parser.value(duration));
        if (!seconds || *seconds <= 0 || *seconds > double(longestDurationS))
            return usageError(
                tr("--duration takes more than 0 and at most %1 seconds").arg(longestDurationS));
    }
    if (context.json && parser.isSet(csv))
        return usageError(tr("--json and --csv exclude each other"));
    if (parser.isSet(append) && (!parser.isSet(csv) || parser.value(csv) == QLatin1String("-")))
        return usageError(tr("--append belongs to --csv FILE"));

    const bool table = !context.json && !parser.isSet(csv) && ::isatty(STDOUT_FILENO);
    const QString feedPath = parser.value(prometheus);
    if (const std::optional<Exit> refused = feedRefused(feedPath))
        return *refused;
    const bool rows = !table && (feedPath.isEmpty() || context.json || parser.isSet(csv));
    const bool named = !context.named.isEmpty();
    RowOutput output(!rows || context.json ? QByteArray() : csvHeader(named).toUtf8() + '\n');
    if (rows) {
        const QString path = parser.isSet(csv) ? parser.value(csv) : QStringLiteral("-");
        // A failed write, as when the disk fills up later in the run.
        if (!output.open(path, parser.isSet(append))) {
            fileError(
                tr("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return Exit::Refused;
        }
    }
    // Each row goes out within a tenth of a second of being taken; flushing
    // them in batches keeps a fast sampling from paying a write per row.
    std::vector<PendingRow> pending;
    QTimer flusher;
    flusher.setSingleShot(true);
    const auto flushRows = [&]() {
        std::stable_sort(pending.begin(), pending.end(), [](const auto &a, const auto &b) {
            return a.slot != b.slot ? a.slot < b.slot : a.host < b.host;
        });
        for (const PendingRow &row : pending)
            output.add(row.line);
        pending.clear();
        output.flush();
    };
    QMap<int, FeedSupply> feed;
    bool feedFailing = false;
    const auto writeFeed = [&]() {
        if (feedPath.isEmpty())
            return;
        QSaveFile file(feedPath);
        const QByteArray text = prometheusText(feed.values()).toUtf8();
        const bool written =
            file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
        // Said once when the file cannot be written, and once when it can again.
        if (written == feedFailing)
            reportFailure(feedPath, written ? tr("written again")
                                            : tr("cannot write: %1").arg(file.errorString()));
        feedFailing = !written;
    };
    QObject::connect(&flusher, &QTimer::timeout, flushRows);
    QObject::connect(&flusher, &QTimer::timeout, writeFeed);
    // The feed's file is made at once, so a place it cannot go is a usage error.
    writeFeed();
    if (feedFailing)
        return Exit::Usage;
    const auto takeRow = [&](qint64 slot, int host, const QByteArray &line) {
        pending.push_back({slot, host, line});
        if (!flusher.isActive())
            flusher.start(rowFlushMs);
    };
    output.flush();
    // A reader that went away ends the run even while no row is due.
    QTimer readerLook;
    if (rows) {
        QObject::connect(&readerLook, &QTimer::timeout, [&output]() { output.checkReader(); });
        readerLook.start(closedOutputLookMs);
    }

    // SIGHUP reopens a log file, as log rotation expects; with nothing to
    // reopen it ends the run as SIGTERM does.
    const bool toFile = parser.isSet(csv) && parser.value(csv) != QLatin1String("-");
    const std::unique_ptr<QSocketNotifier> interrupt = catchInterrupt([&output, toFile]() {
        if (toFile)
            output.reopen();
        else
            QCoreApplication::quit();
    });
    QElapsedTimer clock;
    clock.start();
    QMap<int, Snapshot> latest;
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

    std::vector<std::unique_ptr<engine::Sampler>> samplers;
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int index = 0; index < context.hosts.size(); ++index) {
        const QString host = context.hosts.at(index);
        auto sampler = std::make_unique<engine::Sampler>(linkOptions(context, host));
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        engine::Sampler *s = sampler.get();
        QTimer *t = timer.get();
        auto slot = std::make_shared<qint64>(0);
        everAnswered.insert(host, false);
        QObject::connect(t, &QTimer::timeout, s, [s]() { s->start(); });
        QObject::connect(s, &engine::Sampler::answeringChanged, [host, s](bool answering) {
            // Why it stopped answering, where the link knows more than silence: closed, reset.
            const engine::Trouble loss = s->link().lossReason();
            QString line = answering ? tr("answering again") : tr("not answering");
            const bool silence = loss == engine::Trouble::None ||
                                 loss == engine::Trouble::NoAnswer ||
                                 loss == engine::Trouble::NoTestAnswer;
            if (!answering && !silence)
                line += QStringLiteral(": ") + engine::troubleText(loss);
            reportFailure(host, line);
        });
        // A supply that answers but cannot be read says so, once, and once
        // when its replies are readable again.
        QObject::connect(s, &engine::Sampler::troubleChanged,
                         [host](engine::Trouble trouble, const QString &words) {
                             reportFailure(host, trouble == engine::Trouble::None
                                                     ? tr("replies readable again")
                                                     : words);
                         });
        QObject::connect(
            s, &engine::Sampler::sampled, [&, s, t, slot, index](const engine::Sample &taken) {
                Snapshot sample;
                sample.host = taken.host;
                sample.name = context.nameOf(taken.host);
                sample.time = taken.time;
                sample.readings = taken.values;
                if (sample.anyReading())
                    everAnswered[sample.host] = true;
                const qint64 slotNumber = *intervalMs > 0 ? *slot / *intervalMs : 0;
                if (!feedPath.isEmpty()) {
                    FeedSupply &fed = feed[index];
                    fed.sample = sample;
                    fed.answered = taken.answered;
                    fed.readable = taken.answered && taken.trouble == engine::Trouble::None;
                    ++fed.samples;
                    fed.unanswered += taken.answered ? 0 : 1;
                    if (!flusher.isActive())
                        flusher.start(rowFlushMs);
                }
                if (table)
                    latest.insert(index, sample);
                else if (rows && context.json)
                    takeRow(slotNumber, index,
                            QJsonDocument(sampleJson(sample)).toJson(QJsonDocument::Compact) +
                                '\n');
                else if (rows)
                    takeRow(slotNumber, index, csvRow(sample, named).toUtf8() + '\n');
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
    flusher.stop();
    if (rows)
        flushRows();
    // A feed that no longer runs leaves no values to be taken for the supplies' present ones.
    if (!feedPath.isEmpty())
        QFile::remove(feedPath);
    // An output that took nothing more holds up the end no longer than the run.
    if (rows && !output.done()) {
        fileError(tr("cannot write %1: it took no more rows within the run").arg(output.target()));
        return Exit::Refused;
    }

    for (auto it = everAnswered.cbegin(); it != everAnswered.cend(); ++it) {
        if (!it.value())
            return Exit::NoConnection;
    }
    return Exit::Done;
}

} // namespace cli
