// SPDX-License-Identifier: MIT
// Tango server scaling, on a real Tango database: MariaDB and DataBaseds on
// loopback, started with scripts/tango-facility (or one already running, named
// by VP_TANGO_FACILITY_DIR). For 8, 32 and 128 devices spread over 1, 2 and 4
// instances of polvane-tango, each device on its own simulated supply at
// 127.0.1.N, Current and State polled by Tango every 100 ms: a client reads
// Current from every device once per period, as a synoptic panel does, and the
// polling history of every device is sampled. Prints, per configuration, the
// client's read latency (p50, p99), the fraction of polls on time, the servers'
// CPU per device and how that compares with 8 devices on as many instances,
// that CPU by server thread name, and the machine's load averages before and after.
//
// Usage: tangoserver [--devices 8,32,128] [--instances 1,2,4] [--seconds 15]
//                    [--file-database]
//   --file-database  each instance on a file database of its own (no DataBaseds)
// Every server and the database it started end with the run, also on SIGINT or SIGTERM.

#include "benchcommon.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int pollMs = 100;
constexpr int settleMs = 2000;
// Every device's polling history is sampled every this many rounds (500 ms),
// a share of the devices in each round; the buffer holds 10 polls (1 s).
constexpr int historyEveryRounds = 5;
// A poll is on time when it follows the one before within a tenth of the period.
constexpr double onTimeSlackMs = pollMs / 10.0;
constexpr int serverReadyMs = 60000;
constexpr int facilityStartMs = 180000;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

/// Thrown where a configuration cannot go on; cleanup follows as the stack unwinds.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

QString describe(const Tango::DevFailed &failure)
{
    QStringList parts;
    for (CORBA::ULong i = 0; i < failure.errors.length(); ++i)
        parts << QString::fromLatin1(failure.errors[i].desc.in()).trimmed();
    return parts.join(QStringLiteral(" / "));
}

// A process's user and system CPU so far, in seconds.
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

// The CPU of a process's threads so far, in seconds, by thread name without the
// digits and dots that end it (a device's address, a thread's number).
QMap<QString, double> threadCpuSeconds(qint64 pid)
{
    QMap<QString, double> byName;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        QString name = QString::fromLocal8Bit(line.mid(open + 1, close - open - 1));
        while (!name.isEmpty() && (name.back().isDigit() || name.back() == QLatin1Char('.')))
            name.chop(1);
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        byName[name.trimmed()] += (fields.value(11).toDouble() + fields.value(12).toDouble()) /
                                  double(::sysconf(_SC_CLK_TCK));
    }
    return byName;
}

/// The machine's load as uptime prints it, or the kernel's load averages.
QString machineLoad()
{
    QProcess uptime;
    uptime.start(QStringLiteral("uptime"), QStringList());
    if (uptime.waitForFinished(3000) && uptime.exitCode() == 0)
        return QString::fromLocal8Bit(uptime.readAllStandardOutput()).trimmed();
    QFile average(QStringLiteral("/proc/loadavg"));
    if (average.open(QIODevice::ReadOnly))
        return QStringLiteral("load average: ") + QString::fromLatin1(average.readAll()).trimmed();
    return QStringLiteral("load unknown");
}

/// The one-minute load average.
double loadOneMinute()
{
    return bench::loadAverages().section(QLatin1Char(' '), 0, 0).toDouble();
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw Failure("no free loopback port");
    return probe.serverPort();
}

QList<int> numbers(const QString &text)
{
    QList<int> values;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = item.trimmed().toInt(&ok);
        if (!ok || value < 1)
            throw Failure(("not a list of positive numbers: " + text).toStdString());
        values << value;
    }
    if (values.isEmpty())
        throw Failure("an empty list");
    return values;
}

/// The Tango database of the run: one already running (VP_TANGO_FACILITY_DIR),
/// or one this run starts in its scratch folder and stops again.
class Facility
{
public:
    explicit Facility(const QString &scratch)
    {
        dir = qEnvironmentVariable("VP_TANGO_FACILITY_DIR");
        if (dir.isEmpty()) {
            dir = scratch + QStringLiteral("/facility");
            run({QStringLiteral("--fresh"), QStringLiteral("start"), QStringLiteral("auto")},
                facilityStartMs);
            started = true;
        }
        QFile env(dir + QStringLiteral("/env"));
        if (!env.open(QIODevice::ReadOnly))
            throw Failure((env.fileName() + ": no Tango database there").toStdString());
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("TANGO_HOST="))
                host = QString::fromLatin1(line.mid(11).trimmed());
        }
        if (!host.startsWith(QStringLiteral("127.")))
            throw Failure(("the database is not on loopback: " + host).toStdString());
    }
    ~Facility()
    {
        if (started) {
            try {
                run({QStringLiteral("stop")}, 60000);
            } catch (const Failure &failure) {
                std::fprintf(stderr, "tangoserver: %s\n", failure.what());
            }
        }
    }
    Facility(const Facility &) = delete;
    Facility &operator=(const Facility &) = delete;

    QString host;

private:
    void run(const QStringList &arguments, int timeoutMs)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(VP_TANGO_FACILITY),
                     QStringList{QStringLiteral("--dir"), dir} + arguments);
        const bool finished = script.waitForFinished(timeoutMs);
        const QByteArray said = script.readAll();
        std::fputs(said.constData(), stdout);
        std::fflush(stdout);
        if (!finished || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
            throw Failure(("scripts/tango-facility " + arguments.join(QLatin1Char(' ')) + " failed")
                              .toStdString());
    }

    QString dir;
    bool started = false;
};

struct Configuration {
    int devices;
    int instances;
};

struct Measurement {
    Configuration configuration;
    double loadBefore = 0.0;
    double seconds = 0.0;
    size_t reads = 0;
    double p50 = 0.0;
    double p99 = 0.0;
    int polls = 0;
    int pollsOnTime = 0;
    double onTime = 0.0;
    double cpuSeconds = 0.0;
    double cpuPerDevice = 0.0;                // percent of one core
    QMap<QString, double> threadCpuSeconds;   // by thread name, over the measured time
    double exchangesPerDevice = 0.0;          // commands the supplies received, per second
    QMap<QByteArray, int> exchangesByKeyword; // over the measured time, all devices
};

// A command's keyword: what comes before its argument or its line's end.
QByteArray keywordOf(const QByteArray &item)
{
    int end = 0;
    while (end < item.size() && std::isalpha(static_cast<unsigned char>(item[end])))
        ++end;
    return item.left(end);
}

/// The server instances of one configuration, with their devices registered
/// in the database (or written into file databases); everything goes again
/// with the object: the processes and the registration.
class Servers
{
public:
    Servers(const Configuration &wanted, const Facility *database, const QString &scratch)
        : configuration(wanted), facility(database)
    {
        const QString tag =
            QStringLiteral("d%1s%2").arg(configuration.devices).arg(configuration.instances);
        for (int k = 0; k < configuration.instances; ++k)
            instances << QStringLiteral("bench%1i%2").arg(tag).arg(k + 1);
        for (int n = 1; n <= configuration.devices; ++n)
            deviceNames << QStringLiteral("bench/%1/%2").arg(tag).arg(n);
        // Devices go to instances in turn, so each holds the same share.
        QVector<QStringList> members(configuration.instances);
        for (int n = 0; n < configuration.devices; ++n)
            members[n % configuration.instances] << deviceNames[n];

        try {
            if (facility)
                registerAll(members);
            for (int k = 0; k < configuration.instances; ++k)
                start(k, members[k], scratch);
            for (int k = 0; k < configuration.instances; ++k)
                awaitReady(k);
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Servers() { stop(); }
    Servers(const Servers &) = delete;
    Servers &operator=(const Servers &) = delete;

    /// Ends the servers and takes their registration out of the database.
    void stop()
    {
        for (auto &server : processes)
            server->terminate();
        for (auto &server : processes) {
            if (!server->waitForFinished(10000)) {
                std::fprintf(stderr,
                             "tangoserver: a server did not stop within 10 s; killing it\n");
                server->kill();
                server->waitForFinished(3000);
            }
        }
        if (registered) {
            try {
                Tango::Database database;
                for (const QString &instance : instances) {
                    std::string name = ("polvane-tango/" + instance).toStdString();
                    database.delete_server(name);
                }
            } catch (const Tango::DevFailed &failure) {
                std::fprintf(stderr, "tangoserver: delete_server: %s\n",
                             qPrintable(describe(failure)));
            }
        }
        processes.clear();
        registered = false;
    }

    /// The supply address of device n (from 1).
    static QString supplyAddress(int n) { return QStringLiteral("127.0.1.%1").arg(n); }

    std::string proxyName(int index) const
    {
        if (facility)
            return QStringLiteral("tango://%1/%2")
                .arg(facility->host, deviceNames[index])
                .toStdString();
        return QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no")
            .arg(ports[index % configuration.instances])
            .arg(deviceNames[index])
            .toStdString();
    }

    double cpuSeconds() const
    {
        double total = 0.0;
        for (const auto &server : processes)
            total += processCpuSeconds(server->processId());
        return total;
    }

    QMap<QString, double> threadCpu() const
    {
        QMap<QString, double> total;
        for (const auto &server : processes) {
            const QMap<QString, double> one = threadCpuSeconds(server->processId());
            for (auto it = one.cbegin(); it != one.cend(); ++it)
                total[it.key()] += it.value();
        }
        return total;
    }

    /// Throws when a server has gone.
    void checkRunning() const
    {
        for (int k = 0; k < int(processes.size()); ++k) {
            if (processes[size_t(k)]->state() != QProcess::Running)
                throw Failure(("server " + instances[k] + " ended: " + logTail(k)).toStdString());
        }
    }

private:
    void registerAll(const QVector<QStringList> &members)
    {
        registered = true;
        try {
            Tango::Database database;
            for (int k = 0; k < configuration.instances; ++k) {
                Tango::DbDevInfos infos;
                for (const QString &name : members[k]) {
                    Tango::DbDevInfo info;
                    info.name = name.toStdString();
                    info._class = "PolvanePowerSupply";
                    info.server = ("polvane-tango/" + instances[k]).toStdString();
                    infos.push_back(info);
                }
                std::string serverName = ("polvane-tango/" + instances[k]).toStdString();
                database.add_server(serverName, infos);
            }
            // Through the Database API, as a facility's script would: tango_admin
            // --add-property would take a negative value for an option.
            for (int n = 1; n <= configuration.devices; ++n) {
                Tango::DbData data;
                Tango::DbDatum host("Host");
                std::string address = supplyAddress(n).toStdString();
                host << address;
                data.push_back(host);
                std::string name = deviceNames[n - 1].toStdString();
                database.put_device_property(name, data);
            }
        } catch (const Tango::DevFailed &failure) {
            throw Failure(
                ("the database refused the registration: " + describe(failure)).toStdString());
        }
    }

    void start(int k, const QStringList &devices, const QString &scratch)
    {
        const quint16 port = freeLoopbackPort();
        ports << port;
        QStringList arguments{instances[k]};
        if (!facility) {
            QString database =
                QStringLiteral("polvane-tango/%1/DEVICE/PolvanePowerSupply: ").arg(instances[k]) +
                devices.join(QStringLiteral(", ")) + QLatin1Char('\n');
            for (const QString &device : devices) {
                const int n = device.section(QLatin1Char('/'), -1).toInt();
                database +=
                    device + QStringLiteral("->Host: ") + supplyAddress(n) + QLatin1Char('\n');
            }
            QFile file(scratch + QStringLiteral("/%1.db").arg(instances[k]));
            if (!file.open(QIODevice::WriteOnly) || file.write(database.toLatin1()) < 0)
                throw Failure("cannot write a file database");
            arguments << QStringLiteral("-file=") + file.fileName();
        }
        arguments << QStringLiteral("-ORBendPoint")
                  << QStringLiteral("giop:tcp:127.0.0.1:%1").arg(port);
        auto server = std::make_unique<QProcess>();
        // Into a file, never a pipe that nobody reads while the client waits on the server.
        logs << scratch + QStringLiteral("/%1.log").arg(instances[k]);
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->setStandardOutputFile(logs.back());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (facility)
            environment.insert(QStringLiteral("TANGO_HOST"), facility->host);
        server->setProcessEnvironment(environment);
        server->start(QStringLiteral(POLVANE_TANGO), arguments);
        if (!server->waitForStarted(10000))
            throw Failure(("polvane-tango did not start: " + server->errorString()).toStdString());
        processes.push_back(std::move(server));
    }

    void awaitReady(int k)
    {
        QElapsedTimer waiting;
        waiting.start();
        while (!stopRequested && waiting.elapsed() < serverReadyMs) {
            if (log(k).contains("Ready to accept request"))
                return;
            if (processes[size_t(k)]->state() != QProcess::Running)
                break;
            ::usleep(100000);
        }
        throw Failure(
            ("server " + instances[k] + " did not get ready: " + logTail(k)).toStdString());
    }

    QByteArray log(int k) const
    {
        QFile file(logs[k]);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString logTail(int k) const { return QString::fromLocal8Bit(log(k).right(2000)); }

    Configuration configuration;
    const Facility *facility;
    QStringList instances;
    QStringList deviceNames;
    QList<quint16> ports;
    QStringList logs;
    std::vector<std::unique_ptr<QProcess>> processes;
    bool registered = false;
};

Measurement measure(const Configuration &configuration, const Facility *facility,
                    const QString &scratch, int measuredSeconds,
                    const std::vector<std::unique_ptr<sim::SimulatedSupply>> &supplies)
{
    Measurement result;
    result.configuration = configuration;
    result.loadBefore = loadOneMinute();
    Servers servers(configuration, facility, scratch);

    std::vector<std::unique_ptr<Tango::DeviceProxy>> devices;
    try {
        for (int i = 0; i < configuration.devices; ++i) {
            std::string name = servers.proxyName(i);
            devices.push_back(std::make_unique<Tango::DeviceProxy>(name));
        }
        // The servers open their links in parallel; most waits find them up.
        for (auto &device : devices) {
            QElapsedTimer waiting;
            waiting.start();
            while (!stopRequested && device->state() == Tango::UNKNOWN && waiting.elapsed() < 15000)
                ::usleep(100000);
        }
        for (auto &device : devices) {
            device->poll_attribute("Current", pollMs);
            device->poll_attribute("State", pollMs);
            device->command_inout("On");
        }
        // Let every polling thread settle into its period before measuring.
        for (int waited = 0; waited < settleMs && !stopRequested; waited += 100)
            ::usleep(100000);

        QVector<double> latenciesMs;
        latenciesMs.reserve(configuration.devices * measuredSeconds * 1000 / pollMs);
        std::vector<QMap<qint64, bool>> polls(size_t(configuration.devices)); // date to on record
        for (auto &supply : supplies)
            supply->clearReceived();
        const double cpuBefore = servers.cpuSeconds();
        const QMap<QString, double> threadsBefore = servers.threadCpu();
        QElapsedTimer wall;
        wall.start();
        qint64 nextRound = 0;
        for (int round = 0; !stopRequested && wall.elapsed() < measuredSeconds * 1000; ++round) {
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
            // A fifth of the devices' histories each round, so each is seen every 500 ms.
            for (int i = round % historyEveryRounds; i < configuration.devices;
                 i += historyEveryRounds) {
                std::unique_ptr<std::vector<Tango::DeviceAttributeHistory>> history(
                    devices[size_t(i)]->attribute_history("Current", 10));
                for (Tango::DeviceAttributeHistory &record : *history) {
                    const Tango::TimeVal &when = record.get_date();
                    polls[size_t(i)].insert(qint64(when.tv_sec) * 1000000 + when.tv_usec,
                                            !record.has_failed());
                }
            }
        }
        result.seconds = double(wall.nsecsElapsed()) / 1e9;
        result.cpuSeconds = servers.cpuSeconds() - cpuBefore;
        int exchanges = 0;
        for (int i = 0; i < configuration.devices; ++i) {
            for (const QByteArray &item : supplies[size_t(i)]->received(sim::Port::Command)) {
                ++result.exchangesByKeyword[keywordOf(item)];
                ++exchanges;
            }
        }
        result.exchangesPerDevice = exchanges / result.seconds / configuration.devices;
        const QMap<QString, double> threadsAfter = servers.threadCpu();
        for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it)
            result.threadCpuSeconds[it.key()] =
                std::max(0.0, it.value() - threadsBefore.value(it.key()));
        servers.checkRunning();
        if (stopRequested)
            throw Failure("stopped");

        // A failed poll, or one after a gap, is not on time.
        for (const QMap<qint64, bool> &dates : polls) {
            for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
                if (it == dates.cbegin())
                    continue;
                const double gapMs = double(it.key() - std::prev(it).key()) / 1000.0;
                ++result.polls;
                result.pollsOnTime += it.value() && std::abs(gapMs - pollMs) <= onTimeSlackMs;
            }
        }
        result.reads = latenciesMs.size();
        result.onTime = result.polls ? double(result.pollsOnTime) / result.polls : 0.0;
        result.cpuPerDevice = 100.0 * result.cpuSeconds / result.seconds / configuration.devices;
        result.p50 = bench::percentile(latenciesMs, 0.50);
        result.p99 = bench::percentile(latenciesMs, 0.99);
        for (auto &device : devices)
            device->command_inout("Off");
    } catch (const Tango::DevFailed &failure) {
        throw Failure(("Tango: " + describe(failure)).toStdString());
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QList<int> deviceCounts{8, 32, 128};
    QList<int> instanceCounts{1, 2, 4};
    int measuredSeconds = 15;
    bool fileDatabase = false;
    try {
        const QStringList arguments = application.arguments().mid(1);
        for (int i = 0; i < arguments.size(); ++i) {
            const QString &argument = arguments[i];
            const QString value = arguments.value(i + 1);
            if (argument == QLatin1String("--devices")) {
                deviceCounts = numbers(value);
                ++i;
            } else if (argument == QLatin1String("--instances")) {
                instanceCounts = numbers(value);
                ++i;
            } else if (argument == QLatin1String("--seconds")) {
                measuredSeconds = numbers(value).value(0);
                ++i;
            } else if (argument == QLatin1String("--file-database")) {
                fileDatabase = true;
            } else {
                throw Failure(("unknown argument " + argument).toStdString());
            }
        }
        if (*std::max_element(deviceCounts.begin(), deviceCounts.end()) > 250)
            throw Failure("at most 250 devices, one supply address each");
    } catch (const Failure &failure) {
        std::fprintf(stderr,
                     "tangoserver: %s\nusage: tangoserver [--devices 8,32,128] "
                     "[--instances 1,2,4] [--seconds 15] [--file-database]\n",
                     failure.what());
        return 2;
    }

    struct sigaction stopping {
    };
    stopping.sa_handler = requestStop;
    sigemptyset(&stopping.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stopping, nullptr);

    const QString loadBefore = machineLoad();
    std::printf("machine before: %s (%d cores)\n", qPrintable(loadBefore),
                int(::sysconf(_SC_NPROCESSORS_ONLN)));
    std::fflush(stdout);

    QTemporaryDir scratch;
    std::vector<Measurement> results;
    int status = 0;
    {
        std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
        try {
            std::unique_ptr<Facility> facility;
            if (!fileDatabase) {
                facility = std::make_unique<Facility>(scratch.path());
                // This process's own database client, and the servers', go to it.
                qputenv("TANGO_HOST", facility->host.toLatin1());
            }
            const int most = *std::max_element(deviceCounts.begin(), deviceCounts.end());
            for (int n = 1; n <= most; ++n) {
                sim::SupplyOptions options;
                options.address = Servers::supplyAddress(n);
                supplies.push_back(std::make_unique<sim::SimulatedSupply>(options));
                if (!supplies.back()->start())
                    throw Failure(QStringLiteral("supply %1 did not start: %2")
                                      .arg(n)
                                      .arg(supplies.back()->errorString())
                                      .toStdString());
            }
            for (int instances : instanceCounts) {
                for (int devices : deviceCounts) {
                    if (stopRequested)
                        throw Failure("stopped");
                    if (devices < instances)
                        continue;
                    Configuration configuration{devices, instances};
                    const Measurement m = measure(configuration, facility.get(), scratch.path(),
                                                  measuredSeconds, supplies);
                    std::printf("%d devices on %d instance%s: %.1f s, %zu reads of Current "
                                "(p50 %.3f ms, p99 %.3f ms), %d of %d polls on time, server CPU "
                                "%.2f s, %.3f%% of a core per device\n",
                                devices, instances, instances > 1 ? "s" : "", m.seconds, m.reads,
                                m.p50, m.p99, m.pollsOnTime, m.polls, m.cpuSeconds, m.cpuPerDevice);
                    QStringList byKeyword;
                    for (auto it = m.exchangesByKeyword.cbegin(); it != m.exchangesByKeyword.cend();
                         ++it)
                        byKeyword << QStringLiteral("%1 %2")
                                         .arg(QString::fromLatin1(it.key()))
                                         .arg(it.value() / m.seconds / devices, 0, 'f', 2);
                    std::printf("  exchanges per device per second: %.2f (%s)\n",
                                m.exchangesPerDevice, qPrintable(byKeyword.join(", ")));
                    std::fflush(stdout);
                    results.push_back(m);
                    for (auto &supply : supplies)
                        supply->clearReceived();
                }
            }
        } catch (const Failure &failure) {
            std::fprintf(stderr, "tangoserver: %s\n", failure.what());
            status = 2;
        } catch (const Tango::DevFailed &failure) {
            std::fprintf(stderr, "tangoserver: Tango: %s\n", qPrintable(describe(failure)));
            status = 2;
        }
        for (auto &supply : supplies)
            supply->stop();
    }
    if (results.empty()) {
        std::printf("machine after: %s\n", qPrintable(machineLoad()));
        std::printf("RESULT tango server: nothing measured: FAILED\n");
        return status ? status : 2;
    }

    // The cost per device of each configuration against the fewest devices (8 by default) on
    // as many instances.
    auto baseline = [&results](const Measurement &m) -> const Measurement * {
        const Measurement *fewest = nullptr;
        for (const Measurement &other : results) {
            if (other.configuration.instances == m.configuration.instances &&
                (!fewest || other.configuration.devices < fewest->configuration.devices))
                fewest = &other;
        }
        return fewest;
    };
    std::printf("\n%s on the %s; Current and State polled every %d ms; a client reads Current "
                "from every device each period\n",
                "polvane-tango", fileDatabase ? "file database" : "real Tango database", pollMs);
    std::printf("%8s %9s %6s %7s %9s %9s %7s %8s %11s %9s\n", "devices", "instances", "load1",
                "reads", "p50 ms", "p99 ms", "polls", "on time", "CPU/device", "vs fewest");
    for (const Measurement &m : results) {
        const Measurement *base = baseline(m);
        std::printf("%8d %9d %6.2f %7zu %9.3f %9.3f %7d %8.4f %10.3f%% %9.3f\n",
                    m.configuration.devices, m.configuration.instances, m.loadBefore, m.reads,
                    m.p50, m.p99, m.polls, m.onTime, m.cpuPerDevice,
                    base && base->cpuPerDevice > 0 ? m.cpuPerDevice / base->cpuPerDevice : 0.0);
    }
    std::printf("(CPU/device: the servers' user and system CPU over the measured time, %% of one "
                "core per device; vs fewest: against the fewest devices on as many instances)\n");
    // Where the cost per device changes with scale: the slope between the fewest and the
    // most devices is what one more device costs; the rest does not grow with the devices.
    for (int instances : instanceCounts) {
        const Measurement *fewest = nullptr;
        const Measurement *largest = nullptr;
        for (const Measurement &m : results) {
            if (m.configuration.instances != instances)
                continue;
            if (!fewest || m.configuration.devices < fewest->configuration.devices)
                fewest = &m;
            if (!largest || m.configuration.devices > largest->configuration.devices)
                largest = &m;
        }
        if (!fewest || fewest == largest || fewest->cpuPerDevice <= 0)
            continue;
        const double fewCores = fewest->cpuPerDevice * fewest->configuration.devices;
        const double mostCores = largest->cpuPerDevice * largest->configuration.devices;
        const double perAdded = (mostCores - fewCores) /
                                (largest->configuration.devices - fewest->configuration.devices);
        std::printf("%d instance%s: CPU per device %.3f%% at %d devices, %.3f%% at %d (x%.3f); "
                    "each added device %.3f%%, the rest %.3f%% in all\n",
                    instances, instances > 1 ? "s" : "", fewest->cpuPerDevice,
                    fewest->configuration.devices, largest->cpuPerDevice,
                    largest->configuration.devices, largest->cpuPerDevice / fewest->cpuPerDevice,
                    perAdded, fewCores - perAdded * fewest->configuration.devices);
    }
    // Which threads spend it: a thread that names itself nothing keeps the program's name
    // (Tango's polling and request threads, the main thread).
    // The rest went to threads that ended within the measured time, and to rounding to ticks.
    std::printf("Where it goes, %% of a core per device by server thread name:\n");
    for (const Measurement &m : results) {
        QStringList parts;
        double named = 0.0;
        for (auto it = m.threadCpuSeconds.cbegin(); it != m.threadCpuSeconds.cend(); ++it) {
            named += it.value();
            const double share = 100.0 * it.value() / m.seconds / m.configuration.devices;
            if (share >= 0.0005)
                parts << QStringLiteral("%1 %2").arg(it.key()).arg(share, 0, 'f', 3);
        }
        parts << QStringLiteral("ended threads and rounding %1")
                     .arg(100.0 * (m.cpuSeconds - named) / m.seconds / m.configuration.devices, 0,
                          'f', 3);
        std::printf("%8d devices on %d: %s\n", m.configuration.devices, m.configuration.instances,
                    qPrintable(parts.join(QStringLiteral(", "))));
    }
    std::printf("machine before: %s\nmachine after:  %s\n\n", qPrintable(loadBefore),
                qPrintable(machineLoad()));

    // The targets: polls on time at the largest size, CPU per device everywhere, the
    // cost per device not growing by more than 20% from the fewest devices to the most.
    const int most = *std::max_element(deviceCounts.begin(), deviceCounts.end());
    double worstOnTime = 1.0;
    double worstCpu = 0.0;
    double worstP99 = 0.0;
    double mostGrowth = 0.0; // the largest ratio of CPU per device to that at the fewest devices
    double mostFall = 0.0;   // the smallest
    for (const Measurement &m : results) {
        if (m.configuration.devices == most)
            worstOnTime = std::min(worstOnTime, m.onTime);
        worstCpu = std::max(worstCpu, m.cpuPerDevice);
        worstP99 = std::max(worstP99, m.p99);
        const Measurement *base = baseline(m);
        if (base && base != &m && base->cpuPerDevice > 0 && m.configuration.devices == most) {
            const double ratio = m.cpuPerDevice / base->cpuPerDevice;
            mostGrowth = mostFall > 0 ? std::max(mostGrowth, ratio) : ratio;
            mostFall = mostFall > 0 ? std::min(mostFall, ratio) : ratio;
        }
    }
    const int fewest = *std::min_element(deviceCounts.begin(), deviceCounts.end());
    // No latency target is given; the answer wait (50 ms) bounds any read. The cost per
    // device grows by at most 20% from the fewest devices to the most. A fall is shown but
    // not held against the run: a server that costs less per device as devices are added
    // scales well; the check is there for a cost that grows with their number.
    QVector<bench::Figure> figures{{QStringLiteral("Current read p99 (worst)"), worstP99,
                                    QStringLiteral(" ms"), 50.0, bench::Bound::AtMost},
                                   {QStringLiteral("polls on time at %1 devices (worst)").arg(most),
                                    worstOnTime, QString(), 0.98, bench::Bound::AtLeast},
                                   {QStringLiteral("server CPU per device (worst)"), worstCpu,
                                    QStringLiteral("%"), 0.3, bench::Bound::AtMost}};
    if (mostFall > 0) {
        const QString change =
            QStringLiteral("CPU per device at %1 devices over that at %2").arg(most).arg(fewest);
        figures.append({change + QStringLiteral(" (highest)"), mostGrowth, QString(), 1.2,
                        bench::Bound::AtMost});
        std::printf("%s (lowest): %.3f\n", qPrintable(change), mostFall);
    }
    const int verdict = bench::verdict(QStringLiteral("tango server"), figures);
    return status ? status : verdict;
}
