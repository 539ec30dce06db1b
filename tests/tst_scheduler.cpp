// SPDX-License-Identifier: MIT
// The command scheduler, seen on the wire: the order a fresh connection reads
// in, the idle cycle, queued operator codes, write runs and their end, and
// ticks that fall while the link is down.

#include "expected.h"
#include "panelfixture.h"

#include "app/visualpolvane.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// A poll period far longer than any test, so only the test's own ticks run.
QMap<QString, QVariant> heldPolling()
{
    return {{QStringLiteral("refresh"), QStringLiteral("10000")}};
}

const QStringList idleCycle = expected::idleCycle();

// The write of one free cell with the value the table holds for it.
QString writeOf(const PanelFixture &f, int row)
{
    const QTableWidgetItem *item = f.widget<QTableWidget>("tableWidget")->item(row, 1);
    return QStringLiteral("MWG:%1:%2\r\n").arg(row).arg(item ? item->text() : QString());
}

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    void connectionReadsVersionThenEveryCell();
    void idleCycleOnTheWire();
    void ticksWhileUnconnectedChangeNothing();
    void operatorCodeRunsAfterQueuedCodes();
    void writeRunEndsWithCurrentReading();
    void writeRunsShareTheRowCursor();
};

void TestScheduler::connectionReadsVersionThenEveryCell()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.supply().clearReceived();
    f.tick(33);

    QStringList expected = {"MVER\r\n", "MRI\r\n"};
    for (int cell = 0; cell < 31; ++cell)
        expected << QStringLiteral("MRG:%1\r\n").arg(cell);
    QCOMPARE(f.commands(), expected);
}

void TestScheduler::idleCycleOnTheWire()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().clearReceived();

    f.tick(2 * idleCycle.size());
    QCOMPARE(f.commands(), idleCycle + idleCycle);
}

void TestScheduler::ticksWhileUnconnectedChangeNothing()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    // Refill and status: the current reading is due next, then 8, 6 and 7.
    f.tick(2);

    f.widget<QPushButton>("connect_button")->click();
    QCOMPARE(f.widget<QPushButton>("connect_button")->text(), QStringLiteral("Connect"));
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());

    // A new link starts with an empty queue: the readings left from the last
    // one are not sent, the firmware version and the cells come first.
    QVERIFY(f.connectPanel());
    f.supply().clearReceived();
    f.tick(4);
    QCOMPARE(f.commands(), (QStringList{"MVER\r\n", "MRI\r\n", "MRG:0\r\n", "MRG:1\r\n"}));
}

void TestScheduler::operatorCodeRunsAfterQueuedCodes()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().clearReceived();
    f.tick(3);

    f.widget<QPushButton>("on_button")->click();
    f.tick(9);
    QCOMPARE(f.commands(),
             (QStringList{"MRV\r\n", "MST\r\n", "MRI\r\n", "MRP\r\n", "MRI\r\n", "MRT\r\n",
                          "MRI\r\n", "MRTS\r\n", "MRI\r\n", "MON\r\n", "MRI\r\n", "MRV\r\n"}));
}

void TestScheduler::writeRunEndsWithCurrentReading()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().clearReceived();

    // Without the password only the free cells go out, one row per tick.
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(31);
    const QStringList writes = {writeOf(f, 13), writeOf(f, 14), writeOf(f, 15),
                                writeOf(f, 27), writeOf(f, 29), writeOf(f, 30)};
    QCOMPARE(f.commands(), writes);

    f.tick();
    QCOMPARE(f.commands(), writes);
    f.tick(2);
    QCOMPARE(f.commands(), writes + QStringList({"MRI\r\n", "MRV\r\n"}));
}

void TestScheduler::writeRunsShareTheRowCursor()
{
    PanelFixture f(heldPolling());
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().clearReceived();

    // A second press queues a run behind the first; the rows carry on from
    // where the first run is and wrap to row 0 after the last.
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(20);
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(11 + 1 + 1 + 31 + 1 + 1);

    QCOMPARE(
        f.commands(),
        (QStringList{writeOf(f, 13), writeOf(f, 14), writeOf(f, 15), writeOf(f, 27), writeOf(f, 29),
                     writeOf(f, 30), "MRI\r\n", writeOf(f, 13), writeOf(f, 14), writeOf(f, 15),
                     writeOf(f, 27), writeOf(f, 29), writeOf(f, 30), "MRI\r\n"}));
}

QTEST_MAIN(TestScheduler)
#include "tst_scheduler.moc"
