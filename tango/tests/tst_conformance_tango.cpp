// SPDX-License-Identifier: MIT
// The table of misbehaving supplies against polvane-tango: each row has a
// server of its own with one device and one simulated supply, read by a Tango
// client straight from the device and through the polling buffer while the
// supply turns bad and then behaves again. Rows run side by side, a few at a
// time, and each is checked on its own: every value read straight from the
// device is the supply's answer to an exchange of that very read (the supply
// stamps them), one from the polling buffer the answer to an earlier one, a
// healthy or slow supply's answers that came whole in time are read, the
// server's memory stays within its bound, State and
// Status give the right verdict, the device reads right again afterwards, and
// the server lives through it and ends cleanly.

#include "devicereads.h"
#include "misbehaviours.h"
#include "serverprocess.h"
#include "simulatedsupply.h"

#include <tango.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace conformance;
using tangotest::Look;
using tangotest::lookAtReadings;
using tangotest::stateOf;
using tangotest::statusOf;

namespace {

// Rows running side by side: each a server process of its own.
constexpr int rowsAtOnce = 7;
constexpr qint64 readyWithinMs = 20000;
constexpr qint64 faultMs = 5000;
constexpr qint64 recoverWithinMs = 20000;
const QString deviceName = QStringLiteral("conformance/polvane/1");

/// What one row saw.
struct RowResult {
    QString setupProblem;
    bool healthyBefore = false;
    QString wrong; ///< the first value seen on the wrong attribute
    qint64 baseKiB = -1;
    qint64 peakKiB = 0;
    bool died = false;
    bool stoppedCleanly = false;
    /// During the fault: the states seen (from the device and from the buffer), and
    /// whether an UNKNOWN one came with a Status giving the row's reason.
    QList<Tango::DevState> states;
    bool reasonGiven = false;
    QStringList statuses;
    qint64 onCommandMs = -1;
    QString onCommandReason;
    bool recovered = false;
    QString recoveryProblem;
    /// The last error a client call met, to tell a hung server from a refusing one.
    QString lastError;
    QByteArray serverOutput;
};

QString databaseFor(const sim::SimulatedSupply &supply, const Misbehaviour &row)
{
    return tangotest::fileDatabase(QStringLiteral("conformance"), deviceName, supply.address(),
                                   row.transport, row.answerWaitMs);
}

void sampleMemory(RowResult &result, const tangotest::ServerProcess &server)
{
    const std::optional<qint64> kib = residentKiB(server.pid());
    if (!kib)
        return;
    if (result.baseKiB < 0)
        result.baseKiB = *kib;
    result.peakKiB = qMax(result.peakKiB, *kib);
}

// One row, from the server's start to its end, on a thread of its own.
void runRow(const Misbehaviour &row, sim::SimulatedSupply &supply, const QString &dbPath,
            RowResult &result)
{
    tangotest::ServerProcess server;
    if (!server.startOnFileDatabase(QStringLiteral("conformance"), databaseFor(supply, row),
                                    dbPath)) {
        result.setupProblem = server.error();
        return;
    }
    std::string name = server.proxyName(deviceName);
    Tango::DeviceProxy device(name);
    device.set_source(Tango::DEV);
    device.set_timeout_millis(3000);
    Tango::DeviceProxy buffer(name);
    buffer.set_source(Tango::CACHE);
    buffer.set_timeout_millis(3000);

    QElapsedTimer clock;
    clock.start();
    while (stateOf(device) != Tango::ON && clock.elapsed() < readyWithinMs)
        QThread::msleep(100);
    const Look first = lookAtReadings(device, supply, true, row.answerWaitMs);
    result.healthyBefore =
        stateOf(device) == Tango::ON && first.values == 6 && first.wrong.isEmpty();
    if (!result.healthyBefore) {
        result.setupProblem = QStringLiteral("not healthy before the fault: %1, %2 values")
                                  .arg(statusOf(device))
                                  .arg(first.values);
        result.wrong = first.wrong;
    }

    sampleMemory(result, server);
    misbehave(supply, row);
    if (row.fault == sim::Fault::UnansweredMon) {
        QElapsedTimer on;
        on.start();
        try {
            std::string command("On");
            device.command_inout(command);
        } catch (const Tango::DevFailed &failure) {
            result.onCommandReason = QString::fromLatin1(failure.errors[0].reason.in());
        }
        result.onCommandMs = on.elapsed();
    }
    const QRegularExpression words = reasonWords(row.verdict);
    int cellRead = 0;
    // Every answer that came whole in time must be read, from a slow supply too.
    const bool due = row.verdict == Verdict::Healthy || row.verdict == Verdict::Slow;
    clock.restart();
    while (clock.elapsed() < faultMs) {
        for (Tango::DeviceProxy *proxy : {&device, &buffer}) {
            const Look look = lookAtReadings(*proxy, supply, due, row.answerWaitMs);
            if (result.wrong.isEmpty() && !look.wrong.isEmpty())
                result.wrong = (proxy == &buffer ? QStringLiteral("from the polling buffer: ")
                                                 : QStringLiteral("from the device: ")) +
                               look.wrong;
            if (const std::optional<Tango::DevState> state = stateOf(*proxy, &result.lastError))
                result.states << *state;
        }
        // A cell: an unkeyed reply, which another command's late line must not become.
        QString wrongCell;
        tangotest::readCell(device, supply, Tango::DevShort(cellRead++ % 31), &wrongCell);
        if (result.wrong.isEmpty() && !wrongCell.isEmpty())
            result.wrong = wrongCell;
        const std::optional<Tango::DevState> state = stateOf(device);
        const QString status = statusOf(device);
        if (!result.statuses.contains(status))
            result.statuses << status;
        if (state == Tango::UNKNOWN && !words.pattern().isEmpty() && status.contains(words))
            result.reasonGiven = true;
        sampleMemory(result, server);
        if (!server.running()) {
            result.died = true;
            break;
        }
        QThread::msleep(100);
    }

    supply.setFault(sim::Fault::None);
    clock.restart();
    while (!result.died && !result.recovered && clock.elapsed() < recoverWithinMs) {
        QThread::msleep(200);
        const Look fromDevice = lookAtReadings(device, supply);
        const Look fromBuffer = lookAtReadings(buffer, supply);
        QString wrongCell;
        const bool cellRead27 = !tangotest::readCell(device, supply, 27, &wrongCell).isEmpty();
        const QString wrong = !fromDevice.wrong.isEmpty()   ? fromDevice.wrong
                              : !fromBuffer.wrong.isEmpty() ? fromBuffer.wrong
                                                            : wrongCell;
        if (result.wrong.isEmpty() && !wrong.isEmpty())
            result.wrong = QStringLiteral("while recovering: ") + wrong;
        result.recovered = fromDevice.values == 6 && fromBuffer.values == 6 && wrong.isEmpty() &&
                           cellRead27 && stateOf(device, &result.lastError) == Tango::ON &&
                           stateOf(buffer, &result.lastError) == Tango::ON;
        result.died = !server.running();
    }
    if (!result.recovered)
        result.recoveryProblem = statusOf(device);
    const QString ended = result.died ? server.howItEnded() : QString();
    result.stoppedCleanly = server.stop();
    result.serverOutput = (ended + QLatin1Char('\n')).toLatin1() + server.output().right(8000);
}

QString stateNames(const QList<Tango::DevState> &states)
{
    QStringList names;
    for (const Tango::DevState state : states) {
        const QString name = QString::fromLatin1(Tango::DevStateName[state]);
        if (!names.contains(name))
            names << name;
    }
    return names.join(QLatin1Char(','));
}

} // namespace

class TestConformanceTango : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void misbehavingSupply_data();
    void misbehavingSupply();

private:
    QTemporaryDir scratch;
    std::vector<RowResult> results;
    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
    qint64 runMs = 0;
};

void TestConformanceTango::initTestCase()
{
    QVERIFY(scratch.isValid());
    // Made once here, before the rows' threads make their proxies.
    Tango::ApiUtil::instance();
    smallSanitizerQuarantine();
    const QList<Misbehaviour> &rows = misbehaviours();
    results.resize(rows.size());
    // The process id gives this suite a 127.a.b.0/24 block of its own.
    const int pid = int(::getpid()) & 0xffff;
    for (int i = 0; i < rows.size(); ++i) {
        sim::SupplyOptions options;
        options.address = QStringLiteral("127.%1.%2.%3").arg(pid >> 8).arg(pid & 0xff).arg(i + 1);
        options.transport = rows.at(i).transport;
        supplies.push_back(std::make_unique<sim::SimulatedSupply>(options));
        QVERIFY2(supplies.back()->start(), qPrintable(supplies.back()->errorString()));
        makeDistinct(*supplies.back());
    }
    QElapsedTimer clock;
    clock.start();
    for (int from = 0; from < rows.size(); from += rowsAtOnce) {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = from; i < qMin(from + rowsAtOnce, int(rows.size())); ++i) {
            const QString path = scratch.filePath(QStringLiteral("row%1.db").arg(i));
            threads.emplace_back(QThread::create(
                [this, &rows, i, path]() { runRow(rows.at(i), *supplies[i], path, results[i]); }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            thread->wait();
    }
    runMs = clock.elapsed();
    qInfo("%d rows in %lld ms", int(rows.size()), runMs);
}

void TestConformanceTango::misbehavingSupply_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < misbehaviours().size(); ++i)
        QTest::newRow(misbehaviours().at(i).name) << i;
}

void TestConformanceTango::misbehavingSupply()
{
    QFETCH(int, index);
    const Misbehaviour &row = misbehaviours().at(index);
    const RowResult &r = results.at(index);
    const QString seen =
        QStringLiteral("states %1; statuses \"%2\"; last error \"%3\"")
            .arg(stateNames(r.states), r.statuses.join(QStringLiteral("\" \"")), r.lastError);

    QVERIFY2(r.setupProblem.isEmpty(), qPrintable(r.setupProblem));
    QVERIFY2(!r.died, qPrintable(QStringLiteral("the server died: ") +
                                 QString::fromLocal8Bit(r.serverOutput)));
    QVERIFY2(r.wrong.isEmpty(), qPrintable(r.wrong));
    QVERIFY2(r.peakKiB - r.baseKiB <= memoryBoundKiB,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(r.peakKiB - r.baseKiB)));

    switch (row.verdict) {
    case Verdict::Healthy:
        for (const Tango::DevState state : r.states)
            QVERIFY2(state == Tango::ON, qPrintable(seen));
        break;
    case Verdict::Slow:
        for (const Tango::DevState state : r.states)
            QVERIFY2(state == Tango::ON || state == Tango::UNKNOWN, qPrintable(seen));
        break;
    default:
        QVERIFY2(r.reasonGiven, qPrintable(seen));
        break;
    }
    if (row.verdict == Verdict::Silent || row.verdict == Verdict::Late) {
        for (const QString &status : r.statuses)
            QVERIFY2(!status.contains(QLatin1String("closed")), qPrintable(status));
    }
    if (row.fault == sim::Fault::UnansweredMon) {
        // MON's answer is not relied on: On may succeed or fail, but it costs
        // its answer wait, not a wait for a late line that never comes.
        QVERIFY2(
            r.onCommandMs >= 0 && r.onCommandMs <= row.answerWaitMs + 700,
            qPrintable(
                QStringLiteral("On took %1 ms (%2)").arg(r.onCommandMs).arg(r.onCommandReason)));
    }
    QVERIFY2(r.recovered,
             qPrintable(QStringLiteral("not recovered: \"%1\"; last error \"%2\"; the "
                                       "server %3 cleanly")
                            .arg(r.recoveryProblem, r.lastError,
                                 QLatin1String(r.stoppedCleanly ? "stopped" : "did not stop"))));
    QVERIFY2(r.stoppedCleanly, r.serverOutput.constData());
}

QTEST_GUILESS_MAIN(TestConformanceTango)

#include "tst_conformance_tango.moc"
