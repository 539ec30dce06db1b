// SPDX-License-Identifier: MIT
// A dead supply is never shown as live: a peer that floods, a UDP port that
// goes away, a supply that falls silent and a link that drops while it is
// being set up all end in the unconnected display.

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

// Each test brings the link up, or nearly up, then makes the simulated supply misbehave and waits
// for the window to give the link up. ticksUntilDown() drives the polling by hand and returns the
// number of ticks needed, so a test can bound how soon the loss is noticed; one test uses the real
// timer and bounds the time instead. Several tests then tick on a closed link to check that no
// command is sent.
class TestLinkHealth : public QObject
{
    Q_OBJECT

private slots:
    void streamingPeerIsClosed();
    void udpPortGoingAwayShowsUnconnected();
    void silentSupplyIsClosed();
    void silenceBoxWithinFourSeconds_data();
    void silenceBoxWithinFourSeconds();
    void dropDuringConnectionReads();
};

void TestLinkHealth::streamingPeerIsClosed()
{
    PanelFixture f;
    f.supply().setFault(sim::Fault::Stream);
    f.watcher.arm();
    QElapsedTimer connecting;
    connecting.start();
    f.widget<QPushButton>("connect_button")->click();
    // The terms add up to 21000 ms. The click blocks while the connection is set up, and a peer
    // that never pauses must not be able to hold it for longer.
    QVERIFY2(connecting.elapsed() < 3000 + 1000 + 3 * 1000 + 9000 + 5000,
             qPrintable(QString::number(connecting.elapsed())));
    // From here the test alone drives the polling, so the list of commands below does not depend
    // on how fast the machine is.
    f.pollTimer()->stop();
    QVERIFY(ticksUntilDown(f, 5, 2500) >= 0);
    QTRY_VERIFY(f.watcher.seen());
    // The cell and slew-rate reads of the connection, then one more exchange.
    QCOMPARE(f.commands(), (QStringList{"TEST\r\n", "MRG:27\r\n", "MRSR\r\n", "MVER\r\n"}));
    f.watcher.disarm();
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text,
             QStringLiteral("The supply sends data without pause: the link is closed."));
}

void TestLinkHealth::udpPortGoingAwayShowsUnconnected()
{
    sim::SupplyOptions options;
    options.transport = sim::Transport::Udp;
    PanelFixture f({}, options);
    QVERIFY(f.connectPanel());
    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QStringLiteral("UDP"));
    f.tickThroughConnect();
    // UDP has no connection to lose. A datagram to a closed port is answered by an ICMP message,
    // which the socket reports as an error, possibly only on the next tick; hence one or two ticks
    // below.
    f.supply().setPortRefused(sim::Port::Command, true);
    f.watcher.arm();
    const int ticks = ticksUntilDown(f, 12, 2500);
    f.watcher.disarm();
    // The refused datagram itself ends the link, well before the silence would.
    QVERIFY2(ticks >= 1 && ticks <= 2, qPrintable(QString::number(ticks)));
    // This loss is shown without a box, unlike the silent supply.
    QCOMPARE(f.watcher.count(), 0);
    QVERIFY(!linkUp(f));
    // The connection text falls back to the bare address, without the transport and the
    // identification.
    QCOMPARE(connInfo(f), f.address());
    QCOMPARE(f.widget<QPushButton>("on_button")->isEnabled(), false);
}

void TestLinkHealth::silentSupplyIsClosed()
{
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    // Kept to check that closing the link leaves the last reading on the label.
    const QString shown = f.widget<QLabel>("on_off_label")->text();
    f.supply().setPortSilent(sim::Port::Command, true);
    f.watcher.arm();
    QElapsedTimer frozen;
    frozen.start();
    const int ticks = ticksUntilDown(f, 10, 2500);
    f.watcher.disarm();
    // 3 s waited without a byte: the current (1 s), then the voltage's late
    // line and its own waits (1 s each) leave it to the next tick.
    QVERIFY2(ticks >= 2 && ticks <= 4, qPrintable(QString::number(ticks)));
    // The lower bound, 100 ms under the 3 s of the message, catches a link given up too early; the
    // upper one catches a further round of waits.
    QVERIFY2(frozen.elapsed() >= 2900 && frozen.elapsed() < 4000,
             qPrintable(QString::number(frozen.elapsed())));
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text,
             QStringLiteral("No reply from the supply for 3 s: the link is closed."));
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), shown);
    // The link is closed, so ticks that go on must not send anything, although the supply would
    // still record it.
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkHealth::silenceBoxWithinFourSeconds_data()
{
    QTest::addColumn<QString>("answerWait");
    // An empty value means that the setting is left out altogether, so the program's own default
    // applies.
    QTest::newRow("default timing") << QString();
    QTest::newRow("1000 ms time-out") << QStringLiteral("1000");
}

void TestLinkHealth::silenceBoxWithinFourSeconds()
{
    QFETCH(QString, answerWait);
    QMap<QString, QVariant> settings;
    if (!answerWait.isEmpty())
        settings.insert(QStringLiteral("ans_wait"), answerWait);
    PanelFixture f(settings);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    // The real timer runs here, so the time measured includes the pauses between ticks that an
    // operator would see. The 300 ms let normal polling get going before the supply goes silent.
    f.pollTimer()->start();
    QTest::qWait(300);
    f.watcher.arm();
    f.supply().setPortSilent(sim::Port::Command, true);
    QElapsedTimer frozen;
    frozen.start();
    // The 30 s only stop the test from hanging; the real limit is the 4 s below. With a time-out
    // of 1000 ms, four full waits in a row would already reach it, so the silence has to be
    // noticed in the middle of an exchange's waits.
    QTRY_VERIFY_WITH_TIMEOUT(f.watcher.seen(), 30000);
    const qint64 took = frozen.elapsed();
    f.watcher.disarm();
    QVERIFY2(took < 4000, qPrintable(QString::number(took)));
    QCOMPARE(f.watcher.text,
             QStringLiteral("No reply from the supply for 3 s: the link is closed."));
    QVERIFY(!linkUp(f));
}

void TestLinkHealth::dropDuringConnectionReads()
{
    PanelFixture f;
    sim::SimulatedSupply &supply = f.supply();
    // The fault is set from inside the observer, at the moment the identification read arrives.
    // The link is then already open and its test command has been sent, a point that a fault set
    // before connecting could not hit.
    supply.setObserver([&supply](sim::Port, const QByteArray &item) {
        if (item.startsWith("MRG:27"))
            supply.setFault(sim::Fault::Drop);
    });
    QVERIFY(!f.connectPanel(false));
    supply.setObserver({});
    QVERIFY(!connInfo(f).startsWith(QLatin1String("TCP")));
    QVERIFY(!f.pollTimer()->isActive());
    // The supply works normally again, so a command sent by a tick would be recorded. The empty
    // list therefore shows that the half-made link left nothing behind to send.
    supply.setFault(sim::Fault::None);
    supply.clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

QTEST_MAIN(TestLinkHealth)
#include "tst_linkhealth.moc"
