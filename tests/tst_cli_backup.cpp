// SPDX-License-Identifier: MIT
// polvane mem read --out as a separate process against supplies that answer
// late, out of step, in portions, with garbage or from another port: every
// cell holds a value of its own (cell n holds n.25), so a backup that held a
// value in another cell's row, or junk, would show.

#include "clihelpers.h"

#include <QFile>

#include <atomic>

using namespace clitest;

class TestCliBackup : public QObject
{
    Q_OBJECT

private slots:
    void backupHoldsOnlyEachCellsOwnValue_data();
    void backupHoldsOnlyEachCellsOwnValue();
};

void TestCliBackup::backupHoldsOnlyEachCellsOwnValue_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("delay");
    // 1 when every cell is trusted, so the file is written; 0 when not; -1 when
    // the seeded delays decide.
    QTest::addColumn<int>("whole");

    QTest::newRow("well-behaved") << "none" << 0 << 1;
    QTest::newRow("cell 5 late, the rest in order behind it") << "late" << 1500 << 0;
    QTest::newRow("random delays around the wait") << "random" << 150 << -1;
    QTest::newRow("random delays far beyond the wait") << "random" << 400 << 0;
    QTest::newRow("reply in two portions") << "split" << 20 << 1;
    QTest::newRow("garbage") << "garbage" << 0 << 0;
    QTest::newRow("the module's setup port") << "wrong port" << 0 << 0;
}

void TestCliBackup::backupHoldsOnlyEachCellsOwnValue()
{
    QFETCH(QString, scenario);
    QFETCH(int, delay);
    QFETCH(int, whole);

    std::atomic<bool> delayed{false};
    const auto supply = startSupply();
    // Cell n holds n.25, so a value in another cell's row shows.
    for (int cell = 0; cell <= 30; ++cell)
        supply->setCell(cell, QStringLiteral("%1.25").arg(cell));
    const Store store(supply->address());
    QStringList global = {"--host", supply->address(), "--timeout", "50"};
    if (scenario == QLatin1String("late")) {
        sim::SimulatedSupply *peer = supply.get();
        supply->setObserver([peer, &delayed, delay](sim::Port port, const QByteArray &item) {
            if (port == sim::Port::Command && item == "MRG:5\r\n" && !delayed.exchange(true))
                peer->setFault(sim::Fault::DelayedOnce, delay);
        });
    } else if (scenario == QLatin1String("random")) {
        supply->setSeed(7);
        supply->setFault(sim::Fault::RandomDelay, delay);
    } else if (scenario == QLatin1String("split")) {
        supply->setFault(sim::Fault::Split, delay);
        global << "--timeout"
               << "200";
    } else if (scenario == QLatin1String("garbage")) {
        supply->setFault(sim::Fault::Garbage);
        supply->setReply("TEST", "TEST:OK\r");
    } else if (scenario == QLatin1String("wrong port")) {
        global << "--port"
               << "9999";
    }
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("backup.QX3"));
    const QString partial = dir.filePath(QStringLiteral("partial.QX3"));

    const Run strict = run(store, global + QStringList{"mem", "read", "--out", saved}, 60000);
    delayed = false;
    const Run some =
        run(store, global + QStringList{"mem", "read", "--out", partial, "--partial"}, 60000);
    supply->setObserver({});
    QVERIFY2(strict.exitCode >= 0 && some.exitCode >= 0, "polvane did not finish");
    // A file is written only when every cell was trusted.
    QCOMPARE(QFile::exists(saved), strict.exitCode == 0);
    if (whole >= 0)
        QCOMPARE(strict.exitCode == 0, whole == 1);
    if (strict.exitCode != 0)
        QVERIFY(some.exitCode != 0);
    for (const QString &path : {saved, partial}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QByteArray cell = line.left(line.indexOf(':'));
            QCOMPARE(line, cell + ':' + cell + ".25");
        }
    }
}

QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_cli_backup.moc"
