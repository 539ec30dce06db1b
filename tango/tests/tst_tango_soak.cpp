// SPDX-License-Identifier: MIT
// polvane-tango over tens of seconds against a supply that misbehaves on and
// on (soakscenario.h): closing its connection around every kind of exchange,
// streaming or flooding bytes without a line end, answering past the answer
// wait. Each soak has a server of its own on a file database; they run side
// by side, and each is checked on its own: the server lives throughout, no
// attribute or cell ever shows another one's value, the server's memory stays
// within a generous bound, State and Status name a flood, and the device
// reads right again soon after the supply behaves.

#include "misbehaviours.h"
#include "soakscenario.h"

#include <tango.h>

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using tangotest::Soak;
using tangotest::SoakResult;
using tangotest::soaks;

class TestTangoSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void soak_data();
    void soak();

private:
    QTemporaryDir scratch;
    std::vector<SoakResult> results;
    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
};

void TestTangoSoak::initTestCase()
{
    QVERIFY(scratch.isValid());
    // Made once here, before the soaks' threads make their proxies.
    Tango::ApiUtil::instance();
    conformance::smallSanitizerQuarantine();
    results.resize(soaks().size());
    for (int i = 0; i < soaks().size(); ++i) {
        sim::SupplyOptions options;
        options.address = tangotest::soakSupplyAddress(i);
        supplies.push_back(std::make_unique<sim::SimulatedSupply>(options));
        QVERIFY2(supplies.back()->start(), qPrintable(supplies.back()->errorString()));
        conformance::makeDistinct(*supplies.back());
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < soaks().size(); ++i) {
        const QString path = scratch.filePath(QStringLiteral("soak%1.db").arg(i));
        threads.emplace_back(QThread::create([this, i, path]() {
            tangotest::runSoak(soaks().at(i), *supplies[size_t(i)], path, results[size_t(i)]);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    qInfo("%d soaks side by side in %lld ms", int(soaks().size()), clock.elapsed());
}

void TestTangoSoak::soak_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < soaks().size(); ++i)
        QTest::newRow(soaks().at(i).name) << i;
}

void TestTangoSoak::soak()
{
    QFETCH(int, index);
    const Soak &soak = soaks().at(index);
    const SoakResult &r = results.at(size_t(index));
    QStringList memory;
    for (const qint64 kib : r.everySecondKiB)
        memory << QString::number(kib / 1024.0, 'f', 1);
    qInfo(
        "%s: %d rounds, %d values read, %d commands received (%s); memory %+lld KiB at most (from "
        "%lld KiB; MiB each second: %s); descriptors %d to %d; trouble %s; recovered after "
        "%lld ms; the last error: %s",
        soak.name, r.rounds, r.values, r.commandsReceived, qPrintable(tangotest::keywordCounts(r)),
        r.growthKiB(), r.baseKiB, qPrintable(memory.join(QLatin1Char(' '))), r.descriptorsBefore,
        r.descriptorsAfter, r.troubleNamed ? "named" : "not named", r.recoveredAfterMs,
        qPrintable(r.lastError));

    QVERIFY2(r.setupProblem.isEmpty(), qPrintable(r.setupProblem));
    QVERIFY2(!r.died, qPrintable(QStringLiteral("the server died: ") +
                                 QString::fromLocal8Bit(r.serverOutput)));
    QVERIFY2(r.wrong.isEmpty(),
             qPrintable(
                 QStringLiteral("%1 wrong values, the first: %2").arg(r.wrongValues).arg(r.wrong)));
    // The client and the polling kept the supply busy throughout.
    QVERIFY2(r.rounds >= 2 && r.commandsReceived >= 10,
             qPrintable(QStringLiteral("%1 rounds, %2 commands received")
                            .arg(r.rounds)
                            .arg(r.commandsReceived)));
    QVERIFY2(r.growthKiB() <= soak.memoryBoundKiB,
             qPrintable(QStringLiteral("grew by %1 KiB").arg(r.growthKiB())));
    // No socket is left open per connection.
    QVERIFY2(r.descriptorsAfter - r.descriptorsBefore <= 8,
             qPrintable(QStringLiteral("descriptors %1 before, %2 after")
                            .arg(r.descriptorsBefore)
                            .arg(r.descriptorsAfter)));
    if (soak.troubleNamed)
        QVERIFY2(
            r.troubleNamed,
            qPrintable(
                QStringLiteral("statuses \"%1\"").arg(r.statuses.join(QStringLiteral("\" \"")))));
    QVERIFY2(r.recoveredAfterMs >= 0,
             qPrintable(QStringLiteral("not recovered: \"%1\"; last error \"%2\"")
                            .arg(r.recoveryProblem, r.lastError)));
    QVERIFY2(r.stoppedCleanly, r.serverOutput.constData());
}

QTEST_GUILESS_MAIN(TestTangoSoak)

#include "tst_tango_soak.moc"
