// SPDX-License-Identifier: MIT
// A dead supply is never shown as live: a peer that floods, a UDP port that
// goes away, a supply that falls silent, one whose lines never end and a link
// that drops while it is being set up all end in the unconnected display; a
// reply cut short by the link's end is no value.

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
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

// QTest keeps column values in QVariant, so sim::Fault has to be a known meta-type before
// cutReplyIsNoValue_data() can add a column of it and QFETCH can read it back.
Q_DECLARE_METATYPE(sim::Fault)

using namespace linktest;
using namespace memorytest;

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. The class has no data members: a test builds its own PanelFixture, so a fault,
// reply or observer set on one supply does not carry over to the next test.
class TestLinkHealth : public QObject
{
    Q_OBJECT

private slots:
    void streamingPeerIsClosed();
    void udpPortGoingAwayShowsUnconnected();
    void silentSupplyIsClosed();
    void silenceBoxWithinBound_data();
    void silenceBoxWithinBound();
    void staleRepliesGiveLinkUp();
    void labelsNotLiveOnceDown_data();
    void labelsNotLiveOnceDown();
    void dropDuringConnectionReads();
    void cutReplyIsNoValue_data();
    void cutReplyIsNoValue();
    void unendedLinesAreClosed();
};

// The flood is already running when the connection is made, so the link has to end either inside
// the click or within a few ticks after it.
void TestLinkHealth::streamingPeerIsClosed()
{
    PanelFixture f;
    f.supply().setFault(sim::Fault::Stream);
    f.watcher.arm();
    QElapsedTimer connecting;
    connecting.start();
    f.widget<QPushButton>("connect_button")->click();
    // click() returns after the connected slots have run, so the elapsed time covers whatever the
    // connection attempt does inside them. The terms add up to 21000 ms.
    QVERIFY2(connecting.elapsed() < 3000 + 1000 + 3 * 1000 + 9000 + 5000,
             qPrintable(QString::number(connecting.elapsed())));
    // From here the ticks come from the test alone; a timer-driven command could otherwise
    // lengthen the command list compared below.
    f.pollTimer()->stop();
    // Zero ticks is accepted here, unlike in the tests that start from a working link, because the
    // link may already be down when the click returns.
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

// A refused port differs from a silent one: the panel gets an error instead of having to wait, so
// this link must end sooner than the silence limit and without a message box.
void TestLinkHealth::udpPortGoingAwayShowsUnconnected()
{
    sim::SupplyOptions options;
    options.transport = sim::Transport::Udp;
    PanelFixture f({}, options);
    QVERIFY(f.connectPanel());
    QCOMPARE(f.widget<QLabel>("conn_type_label")->text(), QStringLiteral("UDP"));
    f.tickThroughConnect();
    f.supply().setPortRefused(sim::Port::Command, true);
    f.watcher.arm();
    const int ticks = ticksUntilDown(f, 12, 2500);
    f.watcher.disarm();
    // The refused datagram itself ends the link, well before the silence would.
    QVERIFY2(ticks >= 1 && ticks <= 2, qPrintable(QString::number(ticks)));
    // The watcher was armed during the ticks, so a count of zero shows that no box came up while
    // the link went down.
    QCOMPARE(f.watcher.count(), 0);
    QVERIFY(!linkUp(f));
    // With the link up this field carries a transport prefix such as "TCP: "; the bare address is
    // the unconnected display.
    QCOMPARE(connInfo(f), f.address());
    QCOMPARE(f.widget<QPushButton>("on_button")->isEnabled(), false);
}

// The test drives the ticks itself here and checks the timing of the silence limit in ticks and in
// milliseconds; silenceBoxWithinBound() checks the same limit with the poll timer running.
void TestLinkHealth::silentSupplyIsClosed()
{
    PanelFixture f({{"ans_wait", "50"}});
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().setPortSilent(sim::Port::Command, true);
    f.watcher.arm();
    QElapsedTimer frozen;
    frozen.start();
    const int ticks = ticksUntilDown(f, 10, 2500);
    f.watcher.disarm();
    // 3 s waited without a byte: the current (1 s), then the voltage's late
    // line and its own waits (1 s each) leave it to the next tick.
    QVERIFY2(ticks >= 2 && ticks <= 4, qPrintable(QString::number(ticks)));
    // The limit counts from the last byte received, which came shortly before the clock started,
    // so the link may close a little under 3000 ms on this clock. The lower bound of 2900 allows
    // for that.
    QVERIFY2(frozen.elapsed() >= 2900 && frozen.elapsed() < 4000,
             qPrintable(QString::number(frozen.elapsed())));
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text,
             QStringLiteral("No reply from the supply for 3 s: the link is closed."));
    QCOMPARE(f.widget<QLabel>("on_off_label")->text(), QStringLiteral("?"));
    // The list is emptied after the link went down, so anything found after five more ticks would
    // be a command sent on a closed link.
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkHealth::silenceBoxWithinBound_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<QString>("answerWait");
    QTest::addColumn<bool>("readRun");
    // Within 4 s of the freeze, or within one refresh where that is longer:
    // the panel asks nothing between two ticks.
    QTest::newRow("default timing") << QString() << QString() << false;
    QTest::newRow("1000 ms time-out") << QString() << QStringLiteral("1000") << false;
    QTest::newRow("2000 ms refresh") << QStringLiteral("2000") << QString() << false;
    QTest::newRow("5000 ms refresh") << QStringLiteral("5000") << QString() << false;
    QTest::newRow("10000 ms refresh") << QStringLiteral("10000") << QString() << false;
    QTest::newRow("10000 ms refresh, read run") << QStringLiteral("10000") << QString() << true;
}

void TestLinkHealth::silenceBoxWithinBound()
{
    QFETCH(QString, refresh);
    QFETCH(QString, answerWait);
    QFETCH(bool, readRun);
    // A key goes into the settings only when its column is filled, so the default row runs without
    // either of them.
    QMap<QString, QVariant> settings;
    if (!refresh.isEmpty())
        settings.insert(QStringLiteral("refresh"), refresh);
    if (!answerWait.isEmpty())
        settings.insert(QStringLiteral("ans_wait"), answerWait);
    PanelFixture f(settings);
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    if (readRun)
        f.widget<QPushButton>("read_mem_button")->click();
    f.pollTimer()->start();
    // Lets the running poll timer exchange some replies before the freeze. The last byte can
    // therefore be up to about 300 ms older than the clock, which the check of the seconds below
    // adds back.
    QTest::qWait(300);
    f.watcher.arm();
    f.supply().setPortSilent(sim::Port::Command, true);
    QElapsedTimer frozen;
    frozen.start();
    // The wait is far longer than any bound in the table, so a box that comes late still fails on
    // the bound, with its measured time printed.
    QTRY_VERIFY_WITH_TIMEOUT(f.watcher.seen(), 30000);
    const qint64 took = frozen.elapsed();
    f.watcher.disarm();
    // A 2000 ms refresh still gives 4000, while 5000 and 10000 ms give 5000 and 10000.
    const qint64 bound = qMax<qint64>(4000, refresh.isEmpty() ? 0 : refresh.toInt());
    QVERIFY2(took < bound, qPrintable(QString::number(took)));
    // The box names the time since the supply's last byte, which came before the freeze.
    const QRegularExpression text(
        QStringLiteral("^No reply from the supply for (\\d+) s: the link is closed\\.$"));
    const QRegularExpressionMatch match = text.match(f.watcher.text);
    QVERIFY2(match.hasMatch(), qPrintable(f.watcher.text));
    const int seconds = match.captured(1).toInt();
    // Integer division gives the largest whole second the box may name: with took at 3700, (3700 +
    // 300) / 1000 is 4, so 3 and 4 pass and 5 fails.
    QVERIFY2(seconds >= 3 && seconds <= (took + 300) / 1000, qPrintable(f.watcher.text));
    QVERIFY(!linkUp(f));
}

// Since bytes keep arriving, the silence limit alone would not end this link; the box text shows
// that the mismatch of the replies did.
void TestLinkHealth::staleRepliesGiveLinkUp()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.pollTimer()->start();
    QTest::qWait(300);
    f.watcher.arm();
    // Every reply is another reading's: bytes keep coming, none of them an answer.
    f.supply().setFault(sim::Fault::StaleInstead);
    QElapsedTimer stale;
    stale.start();
    QTRY_VERIFY_WITH_TIMEOUT(f.watcher.seen(), 30000);
    const qint64 took = stale.elapsed();
    f.watcher.disarm();
    // The same 4 s as the shortest bound for a silent supply: wrong answers may not keep the
    // display live longer than none.
    QVERIFY2(took < 4000, qPrintable(QString::number(took)));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text,
             QStringLiteral("The supply's replies belong to another command: the link is closed."));
    QVERIFY(!linkUp(f));
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkHealth::labelsNotLiveOnceDown_data()
{
    QTest::addColumn<bool>("silence"); // else the operator disconnects
    QTest::newRow("after the silence box") << true;
    QTest::newRow("after Disconnect") << false;
}

// Takes one panel through live, down and live again, and checks the same labels at each stage, so
// a label that is greyed but not revived fails as well.
void TestLinkHealth::labelsNotLiveOnceDown()
{
    QFETCH(bool, silence);
    const char *const labels[] = {"current_display_label", "voltage_display_label", "on_off_label",
                                  "fault_label",           "dc_link_label",         "temp_label_M",
                                  "temp_label_S"};
    PanelFixture f({{"ans_wait", "50"}});
    sim::SimulatedSupply &supply = f.supply();
    // Output and replies are set before connecting so that the first cycle already reads them and
    // "ON" is a state the panel has to withdraw later.
    supply.setOutput(true);
    supply.setReply("MRV", "#MRV:12.345 V\r");
    supply.setReply("MRP", "#MRP:48.04\r");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    auto *output = f.widget<QLabel>("on_off_label");
    QCOMPARE(output->text(), QStringLiteral("ON"));
    for (const char *name : labels)
        QVERIFY2(f.widget<QLabel>(name)->isEnabled(), name);

    if (silence) {
        supply.setPortSilent(sim::Port::Command, true);
        f.watcher.arm();
        QVERIFY(ticksUntilDown(f, 10, 2500) > 0);
        QTRY_VERIFY(f.watcher.seen());
        f.watcher.disarm();
    } else {
        // On a working link the same button disconnects.
        f.widget<QPushButton>("connect_button")->click();
    }
    QVERIFY(!linkUp(f));
    // The last values stay in view, greyed, and the output state is no longer claimed.
    QCOMPARE(output->text(), QStringLiteral("?"));
    for (const char *name : labels)
        QVERIFY2(!f.widget<QLabel>(name)->isEnabled(), name);

    // Back: every label shows what this link reads, live again.
    supply.setPortSilent(sim::Port::Command, false);
    // Output, voltage and DC link all differ from the first link's, so a value left over from
    // before cannot pass as a new reading.
    supply.setOutput(false);
    supply.setReply("MRV", "#MRV:7.125 V\r");
    supply.setReply("MRP", "#MRP:47.51\r");
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    QCOMPARE(output->text(), QStringLiteral("OFF"));
    QCOMPARE(f.widget<QLabel>("voltage_display_label")->text(), QStringLiteral("7.125"));
    // The label has one decimal: 47.51 is shown as 47.5.
    QCOMPARE(f.widget<QLabel>("dc_link_label")->text(), QStringLiteral("47.5"));
    for (const char *name : labels)
        QVERIFY2(f.widget<QLabel>(name)->isEnabled(), name);
}

void TestLinkHealth::dropDuringConnectionReads()
{
    PanelFixture f;
    sim::SimulatedSupply &supply = f.supply();
    // The fault is set when the read of cell 27 arrives, so the TEST exchange before it runs
    // undisturbed and the drop falls among the reads that complete the connection.
    supply.setObserver([&supply](sim::Port, const QByteArray &item) {
        if (item.startsWith("MRG:27"))
            supply.setFault(sim::Fault::Drop);
    });
    QVERIFY(!f.connectPanel(false));
    // Removed before the fault is cleared, or another read of cell 27 would set the drop again.
    supply.setObserver({});
    QVERIFY(!connInfo(f).startsWith(QLatin1String("TCP")));
    QVERIFY(!f.pollTimer()->isActive());
    // With the fault gone the supply can hear commands again, so an empty list means that the
    // panel sent none.
    supply.setFault(sim::Fault::None);
    supply.clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

void TestLinkHealth::cutReplyIsNoValue_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("command");
    // Half of the reading's line comes, then the connection ends: "#MRI:1".
    QTest::newRow("reading, FIN inside") << sim::Fault::Drop << QByteArray("MRI")
                                         << QByteArray("#MRI:116.125\r") << QByteArray("MRI\r\n");
    QTest::newRow("reading, RST inside") << sim::Fault::ResetInside << QByteArray("MRI")
                                         << QByteArray("#MRI:116.125\r") << QByteArray("MRI\r\n");
    // A cell reply has no keyword in front, and the first digits of 4321.5 are a number
    // themselves, so only the missing line end tells the cut reply from a whole one.
    QTest::newRow("cell, FIN inside") << sim::Fault::Drop << QByteArray("MRG")
                                      << QByteArray("4321.5\r") << QByteArray("MRG:5\r\n");
}

void TestLinkHealth::cutReplyIsNoValue()
{
    QFETCH(sim::Fault, fault);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, command);

    PanelFixture f;
    sim::SimulatedSupply &supply = f.supply();
    // The reading that must stay in view afterwards. Its sign and digits differ from 116.125, so a
    // cut "1" taken as a value would show.
    supply.setReply("MRI", "#MRI:-37.250\r");
    QVERIFY(f.connectPanel());
    // The cells are read during the ticks that follow the connection. For the cell row those ticks
    // are left to ticksUntilDown(), or cell 5 would be read before the fault is in place.
    const bool cell = keyword == "MRG";
    if (!cell)
        f.tickThroughConnect();
    supply.setReply(keyword, reply);
    // The whole line is compared, so "MRG:5\r\n" matches cell 5 and no other cell; the reads
    // before it get their replies complete.
    supply.setObserver([&supply, command, fault](sim::Port, const QByteArray &item) {
        if (item == command)
            supply.setFault(fault);
    });
    QVERIFY(ticksUntilDown(f, 40, 2500) > 0);
    supply.setObserver({});
    // Rules out a link that ended for some other reason before the command under test was sent.
    QVERIFY(f.commands().contains(QString::fromLatin1(command)));
    if (cell) {
        const QStringList values = valueColumn(memTable(f));
        // The reply set for MRG answers the earlier cells too, so row 4 shows the same text
        // accepted when its line is complete, and row 5 shows it refused when cut.
        QCOMPARE(values.at(4), QStringLiteral("4321.5"));
        QCOMPARE(values.at(5), noItem);
    } else {
        // As after an exchange that got no reply at all: the last reading, greyed.
        auto *current = f.widget<QLabel>("current_display_label");
        QCOMPARE(current->text(), QStringLiteral("-37.250"));
        QVERIFY(!current->isEnabled());
    }
}

// This supply is neither silent nor answering for another command, so a third rule has to close
// the link, and the box text tells which one did.
void TestLinkHealth::unendedLinesAreClosed()
{
    PanelFixture f;
    QVERIFY(f.connectPanel());
    f.tickThroughConnect();
    f.supply().setFault(sim::Fault::Trickle, 20);
    f.watcher.arm();
    QElapsedTimer giving;
    giving.start();
    // Each tick's line begins and never ends; bytes keep coming, so the link is never silent.
    const int ticks = ticksUntilDown(f, 10, 3500);
    const qint64 took = giving.elapsed();
    QTRY_VERIFY(f.watcher.seen());
    f.watcher.disarm();
    QVERIFY2(ticks >= 1 && ticks <= 5, qPrintable(QString::number(ticks)));
    // Wider than the 4 s allowed for silence, because the arriving bytes keep the waits going.
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    QVERIFY(!linkUp(f));
    QCOMPARE(f.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(f.watcher.text, QStringLiteral("The supply's replies never end: the link is closed."));
    f.supply().clearReceived();
    f.tick(5);
    QCOMPARE(f.commands(), QStringList());
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLinkHealth)
#include "tst_linkhealth.moc"
