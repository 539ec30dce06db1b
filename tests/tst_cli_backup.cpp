// SPDX-License-Identifier: MIT
// polvane mem read --out as a separate process against supplies that answer
// late, out of step, in portions, with garbage or from another port: the
// supply stamps every cell read with the cell and the read, so a backup that
// held another cell's value, another read's, or junk would show.

#include "clihelpers.h"

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <limits>
#include <tuple>

namespace {

// What is wrong in a backup file: a line that is not what the supply answered
// a read of that very cell with during the run (from..until, in ms since the epoch).
QString wrongInBackup(const QByteArray &contents, const sim::SimulatedSupply &supply, qint64 from,
                      qint64 until, int *lines)
{
    const QList<sim::SentReply> reads = conformance::sentBetween(supply, "MRG", from, until);
    *lines = 0;
    for (const QByteArray &line : contents.split('\n')) {
        if (line.isEmpty())
            continue;
        ++*lines;
        const int colon = line.indexOf(':');
        bool number = false;
        const int cell = line.left(colon).toInt(&number);
        bool own = false;
        for (const sim::SentReply &read : reads)
            own =
                own || (number && conformance::cellAsked(read) == cell &&
                        conformance::cellReplyText(read) == QString::fromUtf8(line.mid(colon + 1)));
        if (!own)
            return QStringLiteral("\"%1\" is not what the supply answered for it")
                .arg(QString::fromUtf8(line));
    }
    return QString();
}

} // namespace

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
    sim::SupplyOptions stamped;
    stamped.stamping = true;
    const auto supply = startSupply(stamped);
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

    const qint64 strictFrom = QDateTime::currentMSecsSinceEpoch();
    const Run strict = run(store, global + QStringList{"mem", "read", "--out", saved}, 60000);
    delayed = false;
    const qint64 someFrom = QDateTime::currentMSecsSinceEpoch();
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
    const qint64 end = std::numeric_limits<qint64>::max();
    for (const auto &[path, from, until] :
         {std::make_tuple(saved, strictFrom, someFrom), std::make_tuple(partial, someFrom, end)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int lines = 0;
        QCOMPARE(wrongInBackup(file.readAll(), *supply, from, until, &lines), QString());
        // A backup written without --partial holds every cell.
        if (path == saved)
            QCOMPARE(lines, 31);
    }
}

QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_cli_backup.moc"
