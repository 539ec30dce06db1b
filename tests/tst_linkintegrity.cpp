// SPDX-License-Identifier: MIT
// Every reading on its own label and every command on its own link: the
// timing of the first reads, late, stale and split replies, slow cell reads,
// and a queue that never outlives its link.

#include "linkhelpers.h"
#include "memoryhelpers.h"
#include "panelfixture.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace linktest;
using namespace memorytest;

class TestLinkIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void storedTimingBeforeFirstReads();
    void lateReplyIsNotTheNextOne();
    void staleLineIsDropped_data();
    void staleLineIsDropped();
    void unansweredCommandCostsOneTick_data();
    void unansweredCommandCostsOneTick();
    void lateCellNeverLandsInAnother();
    void splitTestReplyStaysOffTheLabel();
    void slowCellsLeaveRowsEmpty();
    void queueBelongsToItsLink();
    void failedTestClosesBeforeTheBox();
};

void TestLinkIntegrity::storedTimingBeforeFirstReads()
{
    // A supply that answers every command in 120 ms, with 500 ms stored.
    PanelFixture f({{"ans_wait", "500"}});
    f.supply().setCell(30, "7");
    f.supply().setFault(sim::Fault::Delayed, 120);
    QVERIFY(f.connectPanel());
    QCOMPARE(f.widget<QDoubleSpinBox>("slewrate_spin")->value(), 7.0);
    QCOMPARE(connInfo(f), QStringLiteral("TCP: ") + f.supply().cell(27));
}

void TestLinkIntegrity::lateReplyIsNotTheNextOne()
{
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().setOutput(true);
    f.supply().setReply("MRV", "MRV:12.345 V\r");
    // The voltage reply comes after its 20 waits of 50 ms; the status read
    // that follows at once must not take it for the status word.
    f.supply().setFault(sim::Fault::DelayedOnce, 1300);
    f.tick(2);
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), QStringLiteral("ON"));
    f.tick(1);
    QCOMPARE(f.widget<QLabel>("current_display_label")->text(),
             QString::number(f.supply().measuredCurrent(), 'f', 3));
}

void TestLinkIntegrity::staleLineIsDropped_data()
{
    // A line another exchange gave up on, ahead of the reply.
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("status ahead of the DC link")
        << QByteArray("MRP") << QByteArray("#MST:0005\r#MRP:48.04\r") << "dc_link_label"
        << "48.0";
    QTest::newRow("voltage after a bare LF ahead of the current")
        << QByteArray("MRI") << QByteArray("\n#MRV:12.0 V\r#MRI:1.5\r") << "current_display_label"
        << "1.500";
    QTest::newRow("status after CR LF ahead of the DC link")
        << QByteArray("MRP") << QByteArray("\r\n#MST:0005\r\n#MRP:48.04\r") << "dc_link_label"
        << "48.0";
}

void TestLinkIntegrity::staleLineIsDropped()
{
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QString, label);
    PanelFixture *f = nullptr;
    std::unique_ptr<PanelFixture> slot;
    f = PanelFixture::connectedOnce(slot);
    QVERIFY(f);
    f->supply().setReply(keyword, reply);
    for (int i = 0; i < 9; ++i) {
        f->tick();
        const QString text = f->widget<QLabel>(label.toLatin1().constData())->text();
        QVERIFY2(!text.contains(QLatin1String("12.0")) && !text.contains(QLatin1String("0005")),
                 qPrintable(text));
    }
    QTEST(f->widget<QLabel>(label.toLatin1().constData())->text(), "shown");
}

void TestLinkIntegrity::unansweredCommandCostsOneTick_data()
{
    QTest::addColumn<QByteArray>("monReply");
    QTest::addColumn<int>("boundMs");
    // One tick is at most a few ms when the test drives the ticks; 50 ms is
    // the answer wait, and the rest is room for a loaded machine.
    QTest::newRow("no answer") << QByteArray() << 50 + 150;
    QTest::newRow("part of a line") << QByteArray("MON:O") << 50 + 50 + 150;
}

void TestLinkIntegrity::unansweredCommandCostsOneTick()
{
    QFETCH(QByteArray, monReply);
    QFETCH(int, boundMs);
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().setReply("MON", monReply);
    QMutex lock;
    QList<QPair<QByteArray, qint64>> heard;
    QElapsedTimer clock;
    clock.start();
    f.supply().setObserver([&](sim::Port, const QByteArray &item) {
        QMutexLocker locker(&lock);
        heard.append({item, clock.elapsed()});
    });
    f.widget<QPushButton>("on_button")->click();
    f.tick(9 + 2);
    f.supply().setObserver({});
    QMutexLocker locker(&lock);
    int mon = -1;
    for (int i = 0; i < heard.size(); ++i) {
        if (heard.at(i).first == "MON\r\n")
            mon = i;
    }
    QVERIFY(mon >= 0 && mon + 1 < heard.size());
    // MON costs its one answer wait; the next command does not wait a second
    // for a line that will never come.
    const qint64 gap = heard.at(mon + 1).second - heard.at(mon).second;
    QVERIFY2(gap < boundMs, qPrintable(QString::number(gap)));
}

void TestLinkIntegrity::lateCellNeverLandsInAnother()
{
    PanelFixture f({{"ans_wait", "50"}});
    for (int cell = 0; cell < 31; ++cell) {
        if (cell != 27 && cell != 30)
            f.supply().setCell(cell, QStringLiteral("v%1").arg(cell));
    }
    QVERIFY(f.connectPanel());
    // Cell 5 answers 2.5 s late, long after its wait and its late-line wait,
    // and the later cells' answers come behind it, as a supply answers: it
    // must never be read as a later cell.
    f.supply().delayReplyOnce("MRG:5\r\n", 2500, true);
    f.tickThroughConnect();
    QTest::qWait(200);
    const QStringList values = valueColumn(memTable(f));
    for (int cell = 0; cell < 31; ++cell)
        QVERIFY2(values.at(cell) == noItem || values.at(cell) == f.supply().cell(cell),
                 qPrintable(QStringLiteral("row %1 shows %2").arg(cell).arg(values.at(cell))));
    QCOMPARE(values.at(5), noItem);
    QCOMPARE(values.at(4), f.supply().cell(4));

    // The idle cycle's keyed readings restore trust: a new run reads every cell.
    f.widget<QPushButton>("read_mem_button")->click();
    f.tick(31);
    const QStringList again = valueColumn(memTable(f));
    for (int cell = 0; cell < 31; ++cell)
        QCOMPARE(again.at(cell), f.supply().cell(cell));
}

void TestLinkIntegrity::splitTestReplyStaysOffTheLabel()
{
    PanelFixture f;
    f.supply().setFault(sim::Fault::Split, 30);
    QVERIFY(f.connectPanel());
    QCOMPARE(connInfo(f), QStringLiteral("TCP: ") + f.supply().cell(27));
    f.tick(33);
    const QStringList values = valueColumn(memTable(f));
    for (int cell = 0; cell < 31; ++cell)
        QCOMPARE(values.at(cell), f.supply().cell(cell));
}

void TestLinkIntegrity::slowCellsLeaveRowsEmpty()
{
    // 250 ms per reply is beyond the cell reads' four waits of 50 ms.
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.supply().setFault(sim::Fault::Delayed, 250);
    f.tickThroughConnect();
    const QStringList values = valueColumn(memTable(f));
    for (int cell = 0; cell < 31; ++cell)
        QVERIFY2(values.at(cell) == noItem || values.at(cell) == f.supply().cell(cell),
                 qPrintable(QStringLiteral("row %1 shows %2").arg(cell).arg(values.at(cell))));
    QVERIFY(values.count(noItem) > 20);

    // A write run sends no row without an item, so no cell gets its neighbour's value.
    const QStringList before = [&] {
        QStringList cells;
        for (int cell = 0; cell < 31; ++cell)
            cells << f.supply().cell(cell);
        return cells;
    }();
    f.supply().clearReceived();
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(33);
    for (const QString &command : withPrefix(f.commands(), "MWG")) {
        const int cell = command.section(QLatin1Char(':'), 1, 1).toInt();
        QCOMPARE(command, QStringLiteral("MWG:%1:%2\r\n").arg(cell).arg(before.at(cell)));
    }
    QTest::qWait(300);
    for (int cell = 0; cell < 31; ++cell)
        QCOMPARE(f.supply().cell(cell), before.at(cell));
}

void TestLinkIntegrity::queueBelongsToItsLink()
{
    PanelFixture f({{"refresh", "10000"}});
    sim::SupplyOptions options;
    options.address = PanelFixture::uniqueAddress();
    sim::SimulatedSupply second(options);
    QVERIFY2(second.start(), qPrintable(second.errorString()));

    QVERIFY(f.connectPanel());
    f.widget<QPushButton>("on_button")->click();
    f.widget<QPushButton>("connect_button")->click();
    QVERIFY(!linkUp(f));
    f.widget<QLineEdit>("ip_lineEdit")->setText(options.address);
    QVERIFY(f.connectPanel());
    f.tick(40);
    for (const QByteArray &item : second.received(sim::Port::Command))
        QVERIFY2(!item.startsWith("MON"), item.constData());
    QVERIFY(!second.outputOn());

    // Back on the first supply, nothing queued before reaches it either.
    f.widget<QPushButton>("connect_button")->click();
    f.widget<QLineEdit>("ip_lineEdit")->setText(f.address());
    f.supply().clearReceived();
    QVERIFY(f.connectPanel());
    f.tick(4);
    QCOMPARE(f.commands().mid(0, 5),
             (QStringList{"TEST\r\n", "MRG:27\r\n", "MRSR\r\n", "MVER\r\n", "MRI\r\n"}));
    QVERIFY(!f.supply().outputOn());
    second.stop();
}

void TestLinkIntegrity::failedTestClosesBeforeTheBox()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.widget<QPushButton>("on_button")->click();
    // The supply drops the link; the poll timer runs on, as after any drop.
    f.supply().setFault(sim::Fault::Drop);
    f.tick();
    QTRY_VERIFY(!linkUp(f));
    f.supply().setFault(sim::Fault::None);
    f.supply().setPortSilent(sim::Port::Command, true);
    f.pollTimer()->start(10);
    f.supply().clearReceived();
    QVERIFY(!f.connectPanel(false));
    QCOMPARE(f.watcher.text, QStringLiteral("Connection host refused"));
    QTest::qWait(100);
    QCOMPARE(f.commands(), QStringList{"TEST\r\n"});
}

QTEST_MAIN(TestLinkIntegrity)
#include "tst_linkintegrity.moc"
