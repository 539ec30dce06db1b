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
    void staleLineIsDropped();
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

void TestLinkIntegrity::staleLineIsDropped()
{
    PanelFixture *f = nullptr;
    std::unique_ptr<PanelFixture> slot;
    f = PanelFixture::connectedOnce(slot);
    QVERIFY(f);
    // A status line another exchange gave up on, ahead of the DC-link reply.
    f->supply().setReply("MRP", "#MST:0005\r#MRP:48.04\r");
    f->tick(9);
    QCOMPARE(f->widget<QLabel>("dc_link_label")->text(), QStringLiteral("48.0"));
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
