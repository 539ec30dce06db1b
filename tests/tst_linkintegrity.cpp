// SPDX-License-Identifier: MIT
// Every reading on its own label, every command on its own link, a dead
// supply never shown as live: late, stale, split and endless replies, links
// that drop or fall silent, and the settings that feed the link.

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

using namespace memorytest;

namespace {

bool linkUp(const PanelFixture &f)
{
    return f.widget<QPushButton>("connect_button")->text() == QLatin1String("Disconnect");
}

QString connInfo(const PanelFixture &f)
{
    for (QLabel *label : f.window()->statusBar()->findChildren<QLabel *>()) {
        if (label->autoFillBackground())
            return label->text();
    }
    return QString();
}

// Ticks until the link is down, at most n times; returns the ticks it took,
// or -1 when one of them outlasted tickLimit.
int ticksUntilDown(PanelFixture &f, int n, qint64 tickLimit)
{
    int ticks = 0;
    for (; ticks < n && linkUp(f); ++ticks) {
        QElapsedTimer timer;
        timer.start();
        f.tick();
        if (timer.elapsed() > tickLimit) {
            qWarning("tick %d took %lld ms", ticks, timer.elapsed());
            return -1;
        }
    }
    return ticks;
}

} // namespace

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
    void streamingPeerIsClosed();
    void udpPortGoingAwayShowsUnconnected();
    void silentSupplyIsClosed();
    void dropDuringConnectionReads();
    void unknownStatusKeepsLabels();
    void readingWithoutNumberKeepsLabel();
    void writeNeedsStatusOfThisLink();
    void tooLargeTimingBecomesMaximum();
    void failedSaveSaysSo();
    void characterSplitAcrossReads();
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

void TestLinkIntegrity::streamingPeerIsClosed()
{
    PanelFixture f;
    f.supply().setFault(sim::Fault::Stream);
    f.watcher.arm();
    QElapsedTimer connecting;
    connecting.start();
    f.widget<QPushButton>("connect_button")->click();
    QVERIFY2(connecting.elapsed() < 3000 + 1000 + 3 * 1000 + 9000 + 5000,
             qPrintable(QString::number(connecting.elapsed())));
    f.pollTimer()->stop();
    QVERIFY(ticksUntilDown(f, 5, 2500) >= 0);
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text,
             QStringLiteral("The supply sends data without pause: the link is closed."));
}

void TestLinkIntegrity::udpPortGoingAwayShowsUnconnected()
{
    sim::SupplyOptions options;
    options.transport = sim::Transport::Udp;
    PanelFixture f({}, options);
    QVERIFY(f.connectPanel());
    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QStringLiteral("UDP"));
    f.tickThroughConnect();
    f.supply().setPortRefused(sim::Port::Command, true);
    f.watcher.arm();
    for (int i = 0; i < 12 && linkUp(f); ++i)
        f.tick();
    f.watcher.disarm();
    QVERIFY(!linkUp(f));
    QCOMPARE(connInfo(f), f.address());
    QCOMPARE(f.widget<QPushButton>("on_button")->isEnabled(), false);
}

void TestLinkIntegrity::silentSupplyIsClosed()
{
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    const QString shown = f.widget<QLabel>("on_off_label")->text();
    f.supply().setPortSilent(sim::Port::Command, true);
    f.watcher.arm();
    const int ticks = ticksUntilDown(f, 10, 2500);
    f.watcher.disarm();
    QVERIFY(ticks >= 4 && ticks <= 6);
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("No reply from the supply for 3 s: the link is closed."));
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), shown);
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkIntegrity::dropDuringConnectionReads()
{
    PanelFixture f;
    sim::SimulatedSupply &supply = f.supply();
    supply.setObserver([&supply](sim::Port, const QByteArray &item) {
        if (item.startsWith("MRG:27"))
            supply.setFault(sim::Fault::Drop);
    });
    QVERIFY(!f.connectPanel(false));
    supply.setObserver({});
    QVERIFY(!connInfo(f).startsWith(QLatin1String("TCP")));
    QVERIFY(!f.pollTimer()->isActive());
    supply.setFault(sim::Fault::None);
    supply.clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkIntegrity::unknownStatusKeepsLabels()
{
    PanelFixture f;
    f.supply().setOutput(true);
    f.supply().setStatusFaults(1 << 2);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    auto *output = f.widget<QLabel>("on_off_label");
    auto *fault = f.widget<QLabel>("fault_label");
    QCOMPARE(output->text(), QStringLiteral("ON"));
    const QString faultText = fault->text();
    const QColor outputColour = output->palette().color(QPalette::Window);
    const QColor faultColour = fault->palette().color(QPalette::Window);
    QVERIFY(faultText != QLatin1String("No"));

    f.supply().setReply("MST", "MST:zz\r");
    f.tick(9);
    QCOMPARE(output->text(), QStringLiteral("ON"));
    QCOMPARE(fault->text(), faultText);
    QCOMPARE(output->palette().color(QPalette::Window), outputColour);
    QCOMPARE(fault->palette().color(QPalette::Window), faultColour);
}

void TestLinkIntegrity::readingWithoutNumberKeepsLabel()
{
    std::unique_ptr<PanelFixture> slot;
    PanelFixture *f = PanelFixture::connectedOnce(slot);
    QVERIFY(f);
    const QString shown = f->widget<QLabel>("temp_label_M")->text();
    QVERIFY(!shown.isEmpty());
    f->supply().setReply("MRT", "MRT:abc\r");
    f->tick(9);
    QCOMPARE(f->widget<QLabel>("temp_label_M")->text(), shown);
}

void TestLinkIntegrity::writeNeedsStatusOfThisLink()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tick(33);
    // No status word read on this link yet: the output state is unknown.
    f.supply().clearReceived();
    f.watcher.arm();
    f.widget<QPushButton>("write_mem_button")->click();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QCOMPARE(f.watcher.text, QStringLiteral("Power Supply is ON, Switch OFF before write to Mem."));

    // The output on, then a status read without a word: still refused.
    f.supply().setOutput(true);
    f.tick(9);
    f.supply().setReply("MST", QByteArray());
    f.tick(9);
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), QStringLiteral("ON"));
    f.watcher.arm();
    f.widget<QPushButton>("write_mem_button")->click();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    f.tick(33);
    QCOMPARE(withPrefix(f.commands(), "MWG"), QStringList());

    // Output off, read as such: the write goes out.
    f.supply().clearReplies();
    f.supply().setOutput(false);
    f.tick(9);
    f.widget<QPushButton>("write_mem_button")->click();
    f.tick(33 + 9);
    QCOMPARE(withPrefix(f.commands(), "MWG").size(), 6);
}

void TestLinkIntegrity::tooLargeTimingBecomesMaximum()
{
    PanelFixture f({{"refresh", "99999999999"}, {"ans_wait", "99999999999"}});
    QVERIFY(f.connectPanel(false));
    QCOMPARE(f.widget<QLineEdit>("refresh_lineEdit")->text(), QStringLiteral("10000"));
    QCOMPARE(f.widget<QLineEdit>("ans_wait_lineEdit")->text(), QStringLiteral("1000"));
    QCOMPARE(f.pollTimer()->interval(), 5000);
}

void TestLinkIntegrity::failedSaveSaysSo()
{
    PanelFixture f(QMap<QString, QVariant>(), sim::SupplyOptions(), false);
    // A folder where the store's file should be: it cannot be written.
    const QString store = f.settingsDir() + QStringLiteral("/Korvint Instruments srl/Visual Polvane.conf");
    QVERIFY(QFile::remove(store));
    QVERIFY(QDir().mkpath(store));

    f.watcher.arm();
    f.window()->findChild<QAction *>(QStringLiteral("actionSave"))->trigger();
    QTRY_VERIFY(f.watcher.seen());
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("Cannot save the settings to ") + store);

    f.watcher.arm();
    f.window()->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QCOMPARE(f.watcher.text, QStringLiteral("Cannot save the settings to ") + store);
    QVERIFY(!f.window()->isVisible());
}

void TestLinkIntegrity::characterSplitAcrossReads()
{
    PanelFixture f;
    const QString identification = QStringLiteral("ПС-20 °C");
    f.supply().setCell(27, identification);
    f.supply().setFault(sim::Fault::SplitInCharacter, 20);
    QVERIFY(f.connectPanel());
    QCOMPARE(connInfo(f), QStringLiteral("TCP: ") + identification);
    f.tick(33);
    QCOMPARE(memTable(f)->item(27, 1)->text(), identification);
}

QTEST_MAIN(TestLinkIntegrity)
#include "tst_linkintegrity.moc"
