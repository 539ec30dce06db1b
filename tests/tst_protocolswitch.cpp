// SPDX-License-Identifier: MIT
// The protocol switch against the simulated module: the lines on the setup
// port, the progress shown, the final waiting step across runs, the refusals,
// a lost setup connection and the command link over the new protocol.

#include "expected.h"
#include "panelfixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A full run takes about 8 s; failures end within a few ticks.
constexpr int runTimeoutMs = 40000;

// The bar through a whole run: one value per advance up to the save, then two
// more for every waiting tick until it passes the maximum, then back to 0.
QList<int> switchProgress(bool tcp)
{
    QList<int> shown;
    // The UDP run is one advance longer up to the save, which shifts the waiting values as well:
    // TCP goes on with 30, 32 and so on up to 100, UDP with 31, 33 and so on up to 99.
    const int saved = tcp ? 28 : 29;
    for (int value = 1; value <= saved; ++value)
        shown << value;
    // The step that would pass 100 is not listed, since QProgressBar ignores a value above its
    // maximum and emits nothing for it.
    for (int value = saved + 2; value <= 100; value += 2)
        shown << value;
    shown << 0;
    return shown;
}

QList<int> values(const QSignalSpy &spy)
{
    QList<int> seen;
    for (const QList<QVariant> &arguments : spy)
        seen << arguments.at(0).toInt();
    return seen;
}

// What one run left behind: how often the procedure's timer fired, and the values the bar went
// through in order.
struct Run {
    int ticks = 0;
    QList<int> progress;
};

// Selects the protocol, presses Apply and waits until the procedure is idle again;
// false when it did not start or did not end in time.
bool runSwitch(PanelFixture &fixture, bool tcp, Run *run)
{
    fixture.widget<QRadioButton>(tcp ? "tcp_radioButton" : "udp_radioButton")->setChecked(true);
    auto *timer = fixture.window()->findChild<QTimer *>(QStringLiteral("tcpUdpTimer"));
    // Both spies exist before the click, so the first tick and the first bar value are counted
    // too.
    QSignalSpy ticks(timer, &QTimer::timeout);
    QSignalSpy progress(fixture.widget<QProgressBar>("tcp_progressBar"),
                        &QProgressBar::valueChanged);
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_tcp_udp_button")->click();
    // If the click did not start the timer, the first operand is false and the wait is skipped, so
    // the helper returns at once instead of after 40 s.
    const bool ended =
        timer->isActive() && QTest::qWaitFor([timer] { return !timer->isActive(); }, runTimeoutMs);
    fixture.watcher.disarm();
    run->ticks = ticks.count();
    run->progress = values(progress);
    return ended;
}

} // namespace

// The tests press Apply on a panel window and let the procedure's own timer run in real time, then
// compare the setup port's lines, the bar and the message box with what is expected. The length of
// the final step depends on state that outlives a run, which is why the order of the tests
// matters.
class TestProtocolSwitch : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it relies on being the first run that reaches the final step.
    void secondRunWaitsOneTickLess();
    void udpThenConnectOverUdp();
    void anotherProcedureRunning_data();
    void anotherProcedureRunning();
    void setupPortRefused();
    void addressNotAsWritten();
    void silentModuleNotReportedDone();
    void connectionLostMidScript();
    void quitDuringRun();
};

void TestProtocolSwitch::secondRunWaitsOneTickLess()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel(false));
    // Polling is seen active first, so that finding it stopped afterwards shows that the run
    // stopped it.
    QVERIFY(fixture.pollTimer()->isActive());

    Run first;
    QVERIFY(runSwitch(fixture, true, &first));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Protocol set successfully"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup), expected::protocolScript(true));
    QCOMPARE(first.progress, switchProgress(true));
    QCOMPARE(fixture.widget<QPushButton>("connect_button")->text(), QStringLiteral("Connect"));
    QVERIFY(!fixture.pollTimer()->isActive());
    QCOMPARE(fixture.supply().setupSaves(), 1);
    QCOMPARE(fixture.supply().transport(), sim::Transport::Tcp);

    // Without this the second comparison would see both scripts one after the other.
    fixture.supply().clearReceived();
    Run second;
    QVERIFY(runSwitch(fixture, true, &second));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Protocol set successfully"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup), expected::protocolScript(true));
    QCOMPARE(second.progress, switchProgress(true));
    // Nine sending ticks, 41 in the waiting step, the box, the end; one less later.
    QCOMPARE(first.ticks, 52);
    // 52 is 9 + 41 + 1 + 1, so the second run takes 51. The bar values are the same in both runs,
    // so the missing tick shows in the timer count alone.
    QCOMPARE(second.ticks, first.ticks - 1);
}

void TestProtocolSwitch::udpThenConnectOverUdp()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    QCOMPARE(fixture.widget<QLabel>("conn_type_label")->text(), QStringLiteral("TCP"));

    Run run;
    QVERIFY(runSwitch(fixture, false, &run));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Protocol set successfully"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup), expected::protocolScript(false));
    QCOMPARE(run.progress, switchProgress(false));
    QCOMPARE(fixture.supply().transport(), sim::Transport::Udp);

    fixture.supply().clearReceived();
    // The run closed the command link, so the panel has to connect again. Commands arriving at a
    // supply that now uses UDP show that the link itself works and not just its label.
    QVERIFY(fixture.connectPanel());
    QCOMPARE(fixture.widget<QLabel>("conn_type_label")->text(), QStringLiteral("UDP"));
    QVERIFY(!fixture.commands().isEmpty());
}

void TestProtocolSwitch::anotherProcedureRunning_data()
{
    QTest::addColumn<bool>("switchFirst");

    QTest::newRow("IP change refused while the switch runs") << true;
    QTest::newRow("switch refused while the IP change runs") << false;
}

void TestProtocolSwitch::anotherProcedureRunning()
{
    QFETCH(bool, switchFirst);

    PanelFixture fixture;
    // Both addresses are filled in so that the IP change has usable input in either row and its
    // refusal cannot come from an empty field.
    fixture.widget<QLineEdit>("old_ip_lineEdit")->setText(fixture.address());
    fixture.widget<QLineEdit>("new_ip_lineEdit")->setText(PanelFixture::uniqueAddress());
    const char *running = switchFirst ? "apply_tcp_udp_button" : "apply_new_ip_button";
    const char *refused = switchFirst ? "apply_new_ip_button" : "apply_tcp_udp_button";
    auto *runningBar =
        fixture.widget<QProgressBar>(switchFirst ? "tcp_progressBar" : "new_ip_progressBar");
    auto *refusedBar =
        fixture.widget<QProgressBar>(switchFirst ? "new_ip_progressBar" : "tcp_progressBar");
    auto *refusedTimer = fixture.window()->findChild<QTimer *>(
        QString::fromLatin1(switchFirst ? "newIpTimer" : "tcpUdpTimer"));
    QSignalSpy refusedProgress(refusedBar, &QProgressBar::valueChanged);

    // The watcher is armed after this click, so the one box counted belongs to the refused button.
    fixture.widget<QPushButton>(running)->click();
    fixture.watcher.arm();
    fixture.widget<QPushButton>(refused)->click();
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Another procedure is running"));

    // The running procedure goes on with its own script; the other never starts.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.supply().received(sim::Port::Setup).size() >= 3, 10000);
    QVERIFY(runningBar->value() > 0);
    // Both procedures open with two empty lines; the third line tells them apart, 1 for the switch
    // and 0 for the IP change. Three lines are compared because more may have arrived by now.
    const QList<QByteArray> opening = {"\r\n", "\r\n", switchFirst ? "1\r\n" : "0\r\n"};
    QCOMPARE(fixture.supply().received(sim::Port::Setup).mid(0, 3), opening);
    QVERIFY(!refusedTimer->isActive());
    QVERIFY(refusedProgress.isEmpty());
    QCOMPARE(fixture.watcher.count(), 1);
}

void TestProtocolSwitch::setupPortRefused()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    // The port is refused after the command link is up, so the Connect caption at the end shows
    // that a failed run closes that link too.
    fixture.supply().setPortRefused(sim::Port::Setup, true);

    Run run;
    QVERIFY(runSwitch(fixture, true, &run));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Connection to port 9999 refused"));
    // The 1 is the advance made before the refusal is known, the 0 the reset.
    QCOMPARE(run.progress, (QList<int>{1, 0}));
    QVERIFY(fixture.supply().received(sim::Port::Setup).isEmpty());
    QCOMPARE(fixture.widget<QPushButton>("connect_button")->text(), QStringLiteral("Connect"));
}

void TestProtocolSwitch::addressNotAsWritten()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel(false));
    const QString typed = expected::octalSpelling(fixture.address());
    fixture.widget<QLineEdit>("ip_lineEdit")->setText(typed);
    auto *timer = fixture.window()->findChild<QTimer *>(QStringLiteral("tcpUdpTimer"));

    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_tcp_udp_button")->click();
    // Disarming right after the click is possible because the address is refused within it, before
    // the timer starts.
    fixture.watcher.disarm();

    // Read another way, the text names this very supply; as written it names none, and the
    // command link stays up.
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, "Not a numeric IPv4 address: " + typed);
    QVERIFY(!timer->isActive());
    QCOMPARE(fixture.widget<QPushButton>("connect_button")->text(), QStringLiteral("Disconnect"));
    // The wait gives a connection attempt time to show up; checking at once could pass too early.
    QTest::qWait(400);
    QVERIFY(fixture.supply().received(sim::Port::Setup).isEmpty());
}

void TestProtocolSwitch::silentModuleNotReportedDone()
{
    PanelFixture fixture;
    fixture.supply().setPortSilent(sim::Port::Setup, true);

    Run run;
    QVERIFY(runSwitch(fixture, true, &run));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("No answer from the module on port 9999"));
    // Silence is judged after the sending: the whole script goes out first, then the run ends with
    // the error in place of the waiting step. Hence the bar values 1 to 28 and then 0, without the
    // steps of two.
    QCOMPARE(fixture.supply().received(sim::Port::Setup), expected::protocolScript(true));
    QList<int> sending;
    for (int value = 1; value <= 28; ++value)
        sending << value;
    QCOMPARE(run.progress, sending << 0);
    QCOMPARE(fixture.supply().transport(), sim::Transport::Tcp);
}

void TestProtocolSwitch::connectionLostMidScript()
{
    PanelFixture fixture;
    auto *bar = fixture.widget<QProgressBar>("tcp_progressBar");
    auto *timer = fixture.window()->findChild<QTimer *>(QStringLiteral("tcpUdpTimer"));
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_tcp_udp_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 4, 10000);
    // At a bar value of 4 the script is still under way, so stopping the supply cuts the
    // connection before the later lines are sent.
    fixture.supply().stop();

    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), runTimeoutMs);
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Connection to port 9999 lost"));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!fixture.supply().received(sim::Port::Setup).contains("9\r\n"));
}

void TestProtocolSwitch::quitDuringRun()
{
    PanelFixture fixture;
    auto *bar = fixture.widget<QProgressBar>("tcp_progressBar");
    auto *timer = fixture.window()->findChild<QTimer *>(QStringLiteral("tcpUdpTimer"));
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_tcp_udp_button")->click();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 3, 10000);

    fixture.window()->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 10000);
    QCOMPARE(bar->value(), 0);
    // The count is taken once the timer has stopped; half a second later it must be the same, so
    // no line was left to go out afterwards.
    const int sent = fixture.supply().received(sim::Port::Setup).size();
    QTest::qWait(500);
    QCOMPARE(fixture.supply().received(sim::Port::Setup).size(), sent);
    // Quitting is not a failure, so the run ends without a box.
    QCOMPARE(fixture.watcher.count(), 0);
}

QTEST_MAIN(TestProtocolSwitch)
#include "tst_protocolswitch.moc"
