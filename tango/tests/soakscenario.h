// SPDX-License-Identifier: MIT
#ifndef SOAKSCENARIO_H
#define SOAKSCENARIO_H

// polvane-tango held for tens of seconds against a supply that misbehaves,
// written once for the soak suite and the soak benchmark: a server of its own
// on a file database with one device, polled by Tango as configured, while a
// client reads every reading straight from the device and through the polling
// buffer, reads State and Status, reads a cell and the slew rate, and writes
// a setpoint and a slew rate, over and over. The supply changes its fault on
// a schedule of its own, so a slow call does not stretch the cycle. What is
// recorded: whether the server lived, every value that belongs to another
// reading (or another cell), the server's resident memory and descriptors,
// whether State and Status named the trouble, and how soon the device read
// right again once the supply behaved.

#include "devicereads.h"
#include "misbehaviours.h"
#include "serverprocess.h"
#include "simulatedsupply.h"

#include "protocol/commands.h"

#include <tango.h>

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tangotest {

/// One fault of a soak's cycle.
struct SoakFault {
    sim::Fault fault;
    int parameter;
};

/// One soak: the faults it cycles through, each for stepMs, for soakMs in all.
struct Soak {
    const char *name;
    QList<SoakFault> faults;
    int stepMs;
    qint64 soakMs;
    int answerWaitMs;
    /// What the supply's trouble is.
    conformance::Verdict verdict;
    /// State and Status must name the trouble (UNKNOWN with the verdict's words) at least once.
    bool troubleNamed;
    /// The fault hits one command of each connection (the link's probe, or one
    /// of the first five exchanges after it, in turn), the others answered
    /// well; otherwise every command.
    bool oneExchangePerConnection;
    /// How far the server's resident memory may grow, a generous bound well above the aim.
    qint64 memoryBoundKiB;
};

/// The soaks, by name.
inline const QList<Soak> &soaks()
{
    using conformance::Verdict;
    using sim::Fault;
    constexpr qint64 bound = 64 * 1024;
    // clang-format off
    static const QList<Soak> table = {
        // The connection ends around every kind of exchange: before a reply, inside
        // one and right after one, each with FIN and with RST, a second each in
        // turn; on each connection around the link's probe or one of the five
        // exchanges after it, whichever the device asks then.
        {"closes",
         {{Fault::CloseBefore, 0}, {Fault::ResetBefore, 0}, {Fault::Drop, 0},
          {Fault::ResetInside, 0}, {Fault::CloseAfter, 0}, {Fault::ResetAfter, 0}},
         1000, 25000, conformance::answerWait, Verdict::Closed,
         /*troubleNamed*/ false, /*oneExchangePerConnection*/ true, bound},
        // Bytes without a line end, from the first command of each connection on.
        {"stream", {{Fault::StreamOnly, 0}}, 20000, 20000, conformance::answerWait,
         Verdict::Flooding, true, false, bound},
        // 64 KiB without a line end for every command.
        {"flood", {{Fault::Flood, 0}}, 20000, 20000, conformance::answerWait, Verdict::Flooding,
         true, false, bound},
        // Every answer past the answer wait: each one may come while the next exchange waits.
        {"late", {{Fault::Delayed, 80}}, 10000, 10000, 50, Verdict::Slow, false, false, bound},
    };
    // clang-format on
    return table;
}

inline const Soak *soakNamed(const QString &name)
{
    for (const Soak &soak : soaks()) {
        if (name == QLatin1String(soak.name))
            return &soak;
    }
    return nullptr;
}

/// What one soak saw.
struct SoakResult {
    QString setupProblem;
    bool died = false;
    /// The first value seen that belongs to another reading or cell, and how many there were.
    QString wrong;
    int wrongValues = 0;
    /// Rounds of client calls during the soak, and the values they read.
    int rounds = 0;
    int values = 0;
    /// Commands the supply received during the soak.
    int commandsReceived = 0;
    /// Those commands by keyword (as MRI or MRG); each TEST is the probe of
    /// a connection the server made.
    QMap<QByteArray, int> commandsByKeyword;
    qint64 baseKiB = -1;
    qint64 peakKiB = 0;
    /// The resident memory once a second from the soak's start, in KiB.
    QList<qint64> everySecondKiB;
    int descriptorsBefore = -1;
    int descriptorsAfter = -1;
    bool troubleNamed = false;
    QStringList statuses;
    /// From the supply's behaving again to a right Current and a known State; -1 when never.
    qint64 recoveredAfterMs = -1;
    QString recoveryProblem;
    QString lastError;
    bool stoppedCleanly = false;
    QByteArray serverOutput;

    qint64 growthKiB() const { return baseKiB < 0 ? 0 : peakKiB - baseKiB; }
};

/// The commands received by keyword, as "MRI 12, MRV 10".
inline QString keywordCounts(const SoakResult &result)
{
    QStringList parts;
    for (auto it = result.commandsByKeyword.cbegin(); it != result.commandsByKeyword.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(QString::fromLatin1(it.key())).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

/// The soak's bounds and ready times; generous, for a loaded machine or a sanitizer build.
constexpr qint64 soakReadyWithinMs = 20000;
constexpr qint64 soakRecoverWithinMs = 30000;

/// The loopback address of the supply of a soak run by this process: the
/// process id gives it a 127.a.b.0/24 block of its own, hosts from 101 on,
/// apart from those of the conformance rows.
inline QString soakSupplyAddress(int index)
{
    const int pid = int(::getpid()) & 0xffff;
    return QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(101 + index);
}

/// A process's open file descriptors, or -1 when it is gone.
inline int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

namespace detail {

/// The setpoint and slew rate the client writes: the supply under test reads
/// back a stamped current in the current's range whatever it was sent, and the
/// slew rate it starts with, so both keep their ranges.
constexpr double soakSetpoint = 3.25;
constexpr double soakSlewRate = 7.5;

inline void noteWrong(SoakResult &result, const QString &what)
{
    ++result.wrongValues;
    if (result.wrong.isEmpty())
        result.wrong = what;
}

/// What the device said of a failed call (the client's own words come after it).
inline QString deviceWords(const Tango::DevFailed &failure)
{
    return failure.errors.length() ? QString::fromLatin1(failure.errors[0].desc.in()) : QString();
}

/// One round of client calls; counts what it read and notes what is wrong.
/// Each round starts one call further on, so that each kind of call is in
/// turn the first to meet a link that has just come back.
inline void soakRound(Tango::DeviceProxy &device, Tango::DeviceProxy &buffer,
                      const sim::SimulatedSupply &supply, int round,
                      const QRegularExpression &words, SoakResult &result)
{
    const auto readings = [&](Tango::DeviceProxy &proxy) {
        const Look look = lookAtReadings(proxy, supply);
        result.values += look.values;
        if (!look.wrong.isEmpty())
            noteWrong(result, (&proxy == &buffer ? QStringLiteral("from the polling buffer: ")
                                                 : QStringLiteral("from the device: ")) +
                                  look.wrong);
    };
    const auto stateAndStatus = [&] {
        const std::optional<Tango::DevState> state = stateOf(device, &result.lastError);
        const QString status = statusOf(device);
        if (!status.isEmpty() && !result.statuses.contains(status) && result.statuses.size() < 20)
            result.statuses << status;
        if (state == Tango::UNKNOWN && !words.pattern().isEmpty() && status.contains(words))
            result.troubleNamed = true;
        stateOf(buffer, &result.lastError);
        statusOf(buffer);
    };
    // A cell other than 30 (the slew rate, which the writes set): an unkeyed
    // reply, so another command's late line is what it must not show.
    const auto readCell = [&] {
        const Tango::DevShort cell = Tango::DevShort(round % 30);
        QString wrong;
        QString error;
        const QString text = tangotest::readCell(device, supply, cell, &wrong, &error);
        if (!error.isEmpty())
            result.lastError = error;
        if (!text.isEmpty())
            ++result.values;
        if (!wrong.isEmpty())
            noteWrong(result, wrong);
    };
    const auto readSlewRate = [&] {
        try {
            Tango::DeviceAttribute attribute = device.read_attribute("SlewRate");
            double rate = 0.0;
            if (attribute >> rate) {
                ++result.values;
                if (std::abs(rate - soakSlewRate) > 0.05)
                    noteWrong(
                        result,
                        QStringLiteral("SlewRate shows %1, not %2").arg(rate).arg(soakSlewRate));
            }
        } catch (...) {
        }
    };
    const auto write = [&](const char *attribute, double value) {
        try {
            std::string name(attribute);
            Tango::DeviceAttribute written(name, value);
            device.write_attribute(written);
        } catch (...) {
        }
    };
    const std::function<void()> calls[] = {
        [&] { readings(device); },
        [&] { readings(buffer); },
        stateAndStatus,
        readCell,
        readSlewRate,
        [&] { write("SlewRate", soakSlewRate); },
        [&] { write("Current", soakSetpoint); },
    };
    const int count = int(std::size(calls));
    for (int i = 0; i < count; ++i)
        calls[(round + i) % count]();
}

/// Samples the server's memory and steps the supply's faults on a clock of
/// its own; the supply behaves again once the soak's time is over. For a soak
/// that aims at one exchange of each connection, the supply itself chooses,
/// command by command, whether the fault applies.
class SoakDriver
{
public:
    SoakDriver(const Soak &chosen, sim::SimulatedSupply &misbehaving, qint64 serverPid,
               SoakResult &into)
        : soak(chosen), supply(misbehaving), pid(serverPid), result(into)
    {
        // Called on the supply's thread for each command, before the supply
        // reads its fault to answer it.
        supply.setObserver([this](sim::Port port, const QByteArray &item) {
            if (port != sim::Port::Command)
                return;
            const std::lock_guard<std::mutex> lock(faultLock);
            if (step < 0 || ended)
                return;
            int end = 0;
            while (end < item.size() && std::isalpha(static_cast<unsigned char>(item[end])))
                ++end;
            const QByteArray keyword = item.left(end);
            ++keywords[keyword];
            if (!soak.oneExchangePerConnection)
                return;
            // Each connection starts with the link's probe; the fault hits its
            // first command, its second, and so on to its sixth, in turn.
            if (item == protocol::test) {
                ++connections;
                sinceProbe = 0;
            }
            const bool hit = ++sinceProbe == 1 + connections % exchangesHit;
            const SoakFault &fault = soak.faults.at(step);
            supply.setFault(hit ? fault.fault : sim::Fault::None, hit ? fault.parameter : 0);
        });
        clock.start();
        worker = std::thread([this] { run(); });
    }
    ~SoakDriver() { finish(); }
    SoakDriver(const SoakDriver &) = delete;
    SoakDriver &operator=(const SoakDriver &) = delete;

    /// True once the soak's time is over and the supply behaves again.
    bool over() const { return ended; }
    /// Milliseconds since the soak began.
    qint64 elapsed() const { return clock.elapsed(); }

    /// Stops sampling; the result holds the memory and the commands counted.
    void finish()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        supply.setObserver(nullptr);
        supply.setFault(sim::Fault::None);
        const std::lock_guard<std::mutex> lock(faultLock);
        result.commandsByKeyword = keywords;
        result.commandsReceived = 0;
        for (const int count : keywords)
            result.commandsReceived += count;
    }

private:
    static constexpr int exchangesHit = 6;

    void run()
    {
        while (!stopping) {
            const qint64 now = clock.elapsed();
            {
                const std::lock_guard<std::mutex> lock(faultLock);
                if (now < soak.soakMs) {
                    const int wanted = int(now / soak.stepMs) % int(soak.faults.size());
                    if (wanted != step) {
                        step = wanted;
                        supply.setSeed(21);
                        if (!soak.oneExchangePerConnection)
                            supply.setFault(soak.faults.at(step).fault,
                                            soak.faults.at(step).parameter);
                    }
                } else if (!ended) {
                    supply.setFault(sim::Fault::None);
                    ended = true;
                }
            }
            if (const std::optional<qint64> kib = conformance::residentKiB(pid)) {
                result.peakKiB = qMax(result.peakKiB, *kib);
                if (now >= 1000 * qint64(result.everySecondKiB.size()))
                    result.everySecondKiB << *kib;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const Soak &soak;
    sim::SimulatedSupply &supply;
    const qint64 pid;
    SoakResult &result;
    QElapsedTimer clock;
    std::atomic<bool> ended{false};
    std::atomic<bool> stopping{false};
    /// Guards the step and the counts, and orders the observer's faults
    /// before the end's: none is left behind once the supply behaves.
    std::mutex faultLock;
    int step = -1;
    int connections = 0;
    int sinceProbe = 0;
    QMap<QByteArray, int> keywords;
    std::thread worker;
};

} // namespace detail

/// Runs one soak against the supply (made distinct, see conformance::makeDistinct),
/// from the server's start to its end; on the calling thread, which must not be
/// one with an event loop the supply needs.
inline void runSoak(const Soak &soak, sim::SimulatedSupply &supply, const QString &dbPath,
                    SoakResult &result)
{
    const QString instance = QStringLiteral("soak");
    const QString deviceName = QStringLiteral("soak/polvane/") + QLatin1String(soak.name);
    supply.setCell(30, QString::number(detail::soakSlewRate));
    ServerProcess server;
    if (!server.startOnFileDatabase(instance,
                                    fileDatabase(instance, deviceName, supply.address(),
                                                 supply.transport(), soak.answerWaitMs),
                                    dbPath)) {
        result.setupProblem = server.error();
        return;
    }
    std::string name = server.proxyName(deviceName);
    std::unique_ptr<Tango::DeviceProxy> straight;
    std::unique_ptr<Tango::DeviceProxy> polled;
    try {
        straight = std::make_unique<Tango::DeviceProxy>(name);
        straight->set_source(Tango::DEV);
        straight->set_timeout_millis(3000);
        polled = std::make_unique<Tango::DeviceProxy>(name);
        polled->set_source(Tango::CACHE);
        polled->set_timeout_millis(3000);
    } catch (const Tango::DevFailed &failure) {
        result.setupProblem = QStringLiteral("no proxy: ") + detail::deviceWords(failure);
        server.stop();
        return;
    }
    Tango::DeviceProxy &device = *straight;
    Tango::DeviceProxy &buffer = *polled;

    QElapsedTimer clock;
    clock.start();
    while (stateOf(device) != Tango::ON && clock.elapsed() < soakReadyWithinMs)
        QThread::msleep(100);
    const Look first = lookAtReadings(device, supply, true);
    if (stateOf(device) != Tango::ON || first.values != 6 || !first.wrong.isEmpty()) {
        result.setupProblem = QStringLiteral("not healthy before the soak: %1, %2 values %3")
                                  .arg(statusOf(device))
                                  .arg(first.values)
                                  .arg(first.wrong);
        server.stop();
        return;
    }
    // One healthy round first, so that what the first calls build stays out of the growth.
    SoakResult warmUp;
    detail::soakRound(device, buffer, supply, 0, QRegularExpression(), warmUp);
    if (!warmUp.wrong.isEmpty()) {
        result.setupProblem = QStringLiteral("wrong before the soak: ") + warmUp.wrong;
        server.stop();
        return;
    }
    result.baseKiB = conformance::residentKiB(server.pid()).value_or(-1);
    result.peakKiB = qMax<qint64>(result.baseKiB, 0);
    result.descriptorsBefore = openDescriptors(server.pid());

    const QRegularExpression words = conformance::reasonWords(soak.verdict);
    {
        detail::SoakDriver driver(soak, supply, server.pid(), result);
        while (!driver.over() && !result.died) {
            detail::soakRound(device, buffer, supply, result.rounds + 1, words, result);
            ++result.rounds;
            result.died = !server.running();
            QThread::msleep(20);
        }
        // Recovery: a right Current straight from the device and a State other than UNKNOWN.
        while (!result.died && driver.elapsed() < soak.soakMs + soakRecoverWithinMs) {
            const Look fromDevice = lookAtReadings(device, supply);
            const Look fromBuffer = lookAtReadings(buffer, supply);
            const QString wrong = fromDevice.wrong.isEmpty() ? fromBuffer.wrong : fromDevice.wrong;
            if (!wrong.isEmpty())
                detail::noteWrong(result, QStringLiteral("while recovering: ") + wrong);
            bool rightCurrent = false;
            try {
                Tango::DeviceAttribute attribute = device.read_attribute("Current");
                double value = 0.0;
                rightCurrent =
                    (attribute >> value) &&
                    conformance::misplaced(conformance::Quantity::Current, value).isEmpty();
            } catch (const Tango::DevFailed &failure) {
                result.lastError = detail::deviceWords(failure);
            } catch (...) {
            }
            const std::optional<Tango::DevState> state = stateOf(device, &result.lastError);
            if (rightCurrent && state && *state != Tango::UNKNOWN) {
                result.recoveredAfterMs = qMax<qint64>(0, driver.elapsed() - soak.soakMs);
                break;
            }
            result.died = !server.running();
            QThread::msleep(100);
        }
        driver.finish();
    }
    if (result.recoveredAfterMs < 0 && !result.died)
        result.recoveryProblem = statusOf(device);
    result.descriptorsAfter = openDescriptors(server.pid());
    const QString ended = result.died ? server.howItEnded() : QString();
    result.stoppedCleanly = server.stop();
    result.serverOutput = (ended + QLatin1Char('\n')).toLatin1() + server.output().right(8000);
}

} // namespace tangotest

#endif
