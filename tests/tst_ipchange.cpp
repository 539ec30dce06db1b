// SPDX-License-Identifier: MIT
// The IP address change against the simulated module: the items on the setup
// port, the progress shown, the module answering at its new address, the
// refusal of a malformed new address, and the ways a run ends early.

#include "expected.h"
#include "panelfixture.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// A full run takes about 6 s; failures end within a few ticks.
constexpr int runTimeoutMs = 40000;

// The bar through a whole run: each step's advance, four more for every waiting
// tick until it passes the maximum, 100 with the success box, then back to 0.
QList<int> changeProgress()
{
    // The twelve values up to 35 come from the sending steps and the loop adds the waiting ones:
    // 39, 43 and so on to 99, sixteen values. The next sum, 103, is above the maximum, and
    // QProgressBar ignores a value out of range without a signal, so further waiting ticks leave
    // no trace in this list. With 100 and 0 that makes 30 entries.
    QList<int> shown = {3, 6, 9, 12, 15, 18, 21, 25, 28, 30, 32, 35};
    for (int value = 39; value <= 100; value += 4)
        shown << value;
    return shown << 100 << 0;
}

// Each spy entry is the argument list of one emission, so the first argument is the value the bar
// took. The order is that of the signals, which lets a test compare the whole course of a run and
// not only its end.
QList<int> values(const QSignalSpy &spy)
{
    QList<int> seen;
    for (const QList<QVariant> &arguments : spy)
        seen << arguments.at(0).toInt();
    return seen;
}

// Looks the timer up by its object name, so renaming it in the window breaks these tests at run
// time, not at compile time. The timer is a descendant of the window and is deleted with it: do
// not keep the pointer longer than the fixture.
QTimer *newIpTimer(PanelFixture &fixture)
{
    return fixture.window()->findChild<QTimer *>(QStringLiteral("newIpTimer"));
}

// What runChange() records: the timeouts of the procedure's timer and the bar's values in order.
// Both are filled in even when the run fails to start or to end.
struct Run {
    int ticks = 0;
    QList<int> progress;
};

// Types the new address, presses Apply and waits until the procedure is idle again;
// false when it did not start or did not end in time.
bool runChange(PanelFixture &fixture, const QString &address, Run *run)
{
    fixture.widget<QLineEdit>("new_ip_lineEdit")->setText(address);
    QTimer *timer = newIpTimer(fixture);
    // Both spies must exist before the click, because the bar can move while the click is still
    // being handled. Created later, they could miss the first value, 3.
    QSignalSpy ticks(timer, &QTimer::timeout);
    QSignalSpy progress(fixture.widget<QProgressBar>("new_ip_progressBar"),
                        &QProgressBar::valueChanged);
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_new_ip_button")->click();
    // A run that never started also has an idle timer, so waiting for idle alone would pass at
    // once. The isActive() check straight after the click rules that out. qWaitFor() keeps the
    // event loop going, which is what lets the timer fire.
    const bool ended =
        timer->isActive() && QTest::qWaitFor([timer] { return !timer->isActive(); }, runTimeoutMs);
    fixture.watcher.disarm();
    run->ticks = ticks.count();
    run->progress = values(progress);
    return ended;
}

// True means only that a TCP connection was made within 3 s; no command is sent and no reply is
// awaited. A refusal and a time-out both give false. The socket is local, so the probe's
// connection ends with the call.
bool commandPortAnswers(const QString &address, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(address, port);
    return probe.waitForConnected(3000);
}

} // namespace

// Each test builds its own PanelFixture, with a window and a simulated supply. Most start the
// procedure through runChange(); the tests that must act in the middle of a run, or expect none,
// press Apply themselves. The outcome is judged from three sides: the message box caught by the
// watcher, the items the supply received on the setup port, and the values of the progress bar.
class TestIpChange : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it relies on being the first run that reaches the final step.
    void changeAddressTwice();
    // Qt Test pairs this slot with the next by the _data suffix and runs the test once for each
    // row.
    void invalidNewAddress_data();
    void invalidNewAddress();
    void silentModuleNotReportedDone();
    void oldAddressRefused();
    void connectionLostMidScript();
    void quitDuringRun();
};

void TestIpChange::changeAddressTwice()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel(false));
    // Connecting has filled in the old address. The tests that skip the connection have to type it
    // themselves.
    QCOMPARE(fixture.widget<QLineEdit>("old_ip_lineEdit")->text(), fixture.address());
    const QString moved = PanelFixture::uniqueAddress();

    Run first;
    QVERIFY(runChange(fixture, moved, &first));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("IP address set successfully"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup),
             expected::addressScript(moved.toLatin1()));
    QCOMPARE(first.progress, changeProgress());
    // A successful run leaves the command link closed and polling stopped, and the connection
    // field still holds the old address. That is why the new one is typed in below before
    // connecting again.
    QCOMPARE(fixture.widget<QPushButton>("connect_button")->text(), QStringLiteral("Connect"));
    QVERIFY(!fixture.pollTimer()->isActive());
    QCOMPARE(fixture.widget<QLineEdit>("ip_lineEdit")->text(), fixture.address());

    // The module now answers at the new address only.
    QTRY_COMPARE(fixture.supply().address(), moved);
    const quint16 port = fixture.supply().commandPort();
    QVERIFY(!commandPortAnswers(fixture.address(), port));
    fixture.widget<QLineEdit>("ip_lineEdit")->setText(moved);
    QVERIFY(fixture.connectPanel());
    QCOMPARE(fixture.widget<QLineEdit>("old_ip_lineEdit")->text(), moved);

    // received() accumulates, so without this the second comparison would see both scripts one
    // after the other.
    fixture.supply().clearReceived();
    const QString again = PanelFixture::uniqueAddress();
    Run second;
    QVERIFY(runChange(fixture, again, &second));
    QCOMPARE(fixture.watcher.text, QStringLiteral("IP address set successfully"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup),
             expected::addressScript(again.toLatin1()));
    QCOMPARE(second.progress, changeProgress());
    QTRY_COMPARE(fixture.supply().address(), again);
    // Eleven sending ticks, 20 waiting ticks, the box, the end; one waiting tick less later.
    QCOMPARE(first.ticks, 33);
    // 32 ticks: eleven sending, 19 waiting, the box and the end. The bar's course is still the
    // same as in the first run, because it reaches 99 on the sixteenth waiting tick and shows
    // nothing for the later ones.
    QCOMPARE(second.ticks, first.ticks - 1);
}

void TestIpChange::invalidNewAddress_data()
{
    // The column names must match the QFETCH names in the test, which are looked up at run time.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("address"); // %O: the supply's own address, spelt in octal
    QTest::addColumn<QString>("refusal");

    const QString newField = QStringLiteral("new_ip_lineEdit");
    const QString oldField = QStringLiteral("old_ip_lineEdit");
    const QString invalidNew = QStringLiteral("Invalid new IP address");
    QTest::newRow("empty") << newField << "" << invalidNew;
    QTest::newRow("three fields") << newField << "10.0.5" << invalidNew;
    QTest::newRow("field above 255") << newField << "1.2.3.256" << invalidNew;
    QTest::newRow("option-like") << newField << "-x" << invalidNew;
    // All four fields are in range, but a leading zero can be read as octal, where 010 is 8 and
    // not 10. The address is refused rather than interpreted.
    QTest::newRow("leading zero") << newField << "10.0.0.010" << invalidNew;
    // The supply's address is not known until the fixture exists, so %O stands in both the input
    // and the expected text and is replaced in the test. These two rows leave the new address
    // field alone and overwrite the old one.
    QTest::newRow("old address read another way") << oldField << "%O"
                                                  << "Not a numeric IPv4 address: %O";
    QTest::newRow("old address empty") << oldField << ""
                                       << "Not a numeric IPv4 address: ";
}

void TestIpChange::invalidNewAddress()
{
    QFETCH(QString, field);
    QFETCH(QString, address);
    QFETCH(QString, refusal);

    PanelFixture fixture;
    QVERIFY(fixture.connectPanel(false));
    const QString octal = expected::octalSpelling(fixture.address());
    address.replace(QStringLiteral("%O"), octal);
    refusal.replace(QStringLiteral("%O"), octal);
    // Set after connecting, since the connection fills in the old address and would overwrite what
    // the row puts there.
    fixture.widget<QLineEdit>(field.toLatin1().constData())->setText(address);
    QSignalSpy progress(fixture.widget<QProgressBar>("new_ip_progressBar"),
                        &QProgressBar::valueChanged);

    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_new_ip_button")->click();
    fixture.watcher.disarm();
    // The count is checked right after the click with no waiting between, so the refusal has to
    // come while the click is handled, before any tick of the timer.
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, refusal);

    // Nothing started, and the command link is as it was.
    QVERIFY(!newIpTimer(fixture)->isActive());
    QCOMPARE(fixture.widget<QPushButton>("connect_button")->text(), QStringLiteral("Disconnect"));
    QVERIFY(fixture.pollTimer()->isActive());
    // Gives a run started by mistake time to reach the supply; checked at once, the empty setup
    // port would prove little.
    QTest::qWait(400);
    QVERIFY(fixture.supply().received(sim::Port::Setup).isEmpty());
    QVERIFY(progress.isEmpty());
}

// The port takes the connection and the data but never replies. The whole script still arrives, so
// complete sending alone must not count as success.
void TestIpChange::silentModuleNotReportedDone()
{
    PanelFixture fixture;
    fixture.widget<QLineEdit>("old_ip_lineEdit")->setText(fixture.address());
    fixture.supply().setPortSilent(sim::Port::Setup, true);
    const QString moved = PanelFixture::uniqueAddress();

    Run run;
    // True here says that the run started and ended, not that the address was changed; the box
    // tells which.
    QVERIFY(runChange(fixture, moved, &run));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("No answer from the module on port 9999"));
    QCOMPARE(fixture.supply().received(sim::Port::Setup),
             expected::addressScript(moved.toLatin1()));
    // The sending steps' progress, then straight back to 0: no waiting step, no 100.
    QCOMPARE(run.progress, (QList<int>{3, 6, 9, 12, 15, 18, 21, 25, 28, 30, 32, 35, 0}));
}

void TestIpChange::oldAddressRefused()
{
    PanelFixture fixture;
    QVERIFY(fixture.connectPanel());
    fixture.supply().setPortRefused(sim::Port::Setup, true);

    Run run;
    QVERIFY(runChange(fixture, PanelFixture::uniqueAddress(), &run));
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Connection to port 9999 refused"));
    // The bar moves to 3 when the run starts and goes straight back to 0 on the refusal, with no
    // further step between.
    QCOMPARE(run.progress, (QList<int>{3, 0}));
    QVERIFY(fixture.supply().received(sim::Port::Setup).isEmpty());
}

void TestIpChange::connectionLostMidScript()
{
    PanelFixture fixture;
    fixture.widget<QLineEdit>("old_ip_lineEdit")->setText(fixture.address());
    fixture.widget<QLineEdit>("new_ip_lineEdit")->setText(PanelFixture::uniqueAddress());
    auto *bar = fixture.widget<QProgressBar>("new_ip_progressBar");
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_new_ip_button")->click();
    // Four items show that the script is under way, so stopping the supply now breaks a working
    // connection instead of refusing a new one. The two cases have different messages.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.supply().received(sim::Port::Setup).size() >= 4, 10000);
    fixture.supply().stop();

    QTRY_VERIFY_WITH_TIMEOUT(!newIpTimer(fixture)->isActive(), runTimeoutMs);
    QCOMPARE(fixture.watcher.count(), 1);
    QCOMPARE(fixture.watcher.title, QStringLiteral("Visual Polvane"));
    QCOMPARE(fixture.watcher.text, QStringLiteral("Connection to port 9999 lost"));
    QCOMPARE(bar->value(), 0);
    // The script was cut short before this item, so the module never received it.
    QVERIFY(!fixture.supply().received(sim::Port::Setup).contains("9\r\n"));
}

void TestIpChange::quitDuringRun()
{
    PanelFixture fixture;
    fixture.widget<QLineEdit>("old_ip_lineEdit")->setText(fixture.address());
    fixture.widget<QLineEdit>("new_ip_lineEdit")->setText(PanelFixture::uniqueAddress());
    auto *bar = fixture.widget<QProgressBar>("new_ip_progressBar");
    fixture.watcher.arm();
    fixture.widget<QPushButton>("apply_new_ip_button")->click();
    // The bar goes 3, then 6, so this waits for the second advance: quitting then interrupts a run
    // that is really in progress.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 6, 10000);

    fixture.window()->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!newIpTimer(fixture)->isActive(), 10000);
    QCOMPARE(bar->value(), 0);
    // Counted only after the timer has stopped. The same count half a second later shows that
    // nothing more was sent after quitting.
    const int sent = fixture.supply().received(sim::Port::Setup).size();
    QTest::qWait(500);
    QCOMPARE(fixture.supply().received(sim::Port::Setup).size(), sent);
    // Quitting ends the run without a box, unlike the refused, lost and silent cases.
    QCOMPARE(fixture.watcher.count(), 0);
}

QTEST_MAIN(TestIpChange)
#include "tst_ipchange.moc"
