// SPDX-License-Identifier: MIT
// polvane set-current --wait as a separate process: a ramp that reaches its
// setpoint, and waits that time out; acknowledgements that come split, late,
// with another value or not at all; the control commands' JSON results;
// polvane wait for its conditions.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

using namespace clitest;

// Each test row starts a simulated supply, bends its state or replies, and runs polvane against it
// as a separate process. Results are judged from both ends: the exit code and output of polvane,
// and the commands, setpoint or current held by the supply. Exit code 0 goes with a target or
// condition that was met, or a command that was taken, 1 with one that was not, 2 with wrong usage
// and 3 with a supply that cannot be reached. The *_data() functions supply the rows for the test
// of the same name.
class TestCliCurrent : public QObject
{
    Q_OBJECT

private slots:
    void rampReached();
    void directReached();
    void timesOut_data();
    void timesOut();
    void acknowledgements_data();
    void acknowledgements();
    void jsonResults_data();
    void jsonResults();
    void waitFor_data();
    void waitFor();
    void waitWithoutSupply();
};

void TestCliCurrent::rampReached()
{
    const auto supply = startSupply();
    supply->setOutput(true);
    // Cell 30 governs how fast the ramp runs: 5 brings it to 1.5 quickly, while timesOut() puts
    // 0.1 there to make it too slow.
    supply->setCell(30, QStringLiteral("5"));
    const Store store(supply->address());

    const Run result =
        run(store, {"--host", supply->address(), "set-current", "1.5", "--ramp", "--wait"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // The current is taken from the supply itself, so polvane cannot pass by merely claiming
    // arrival.
    QVERIFY(qAbs(supply->measuredCurrent() - 1.5) <= 0.01);
    // The start and the slew rate give the wait's bound, then the ramp goes out
    // and the current is read until it is there.
    const QStringList sent = commands(*supply);
    QCOMPARE(sent.mid(0, 5),
             (QStringList{"TEST\r\n", "MST\r\n", "MRI\r\n", "MRSR\r\n", "MRM:1.5000000000\r\n"}));
    // More than six commands means at least two MRI reads after the ramp command, so the current
    // was polled and not just looked at once.
    QVERIFY(sent.size() > 6);
    for (const QString &item : sent.mid(5))
        QCOMPARE(item, QStringLiteral("MRI\r\n"));
}

void TestCliCurrent::directReached()
{
    const auto supply = startSupply();
    supply->setOutput(true);
    const Store store(supply->address());

    // The negative value must be taken as the setpoint and not as an option.
    const Run result = run(store, {"--host", supply->address(), "set-current", "-2", "--direct",
                                   "--wait", "--tolerance", "0.001"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // Index 0 is skipped and the next three are compared. Unlike the ramp, a direct change asks
    // for no slew rate (MRSR) before the setpoint goes out.
    QCOMPARE(commands(*supply).mid(1, 3),
             (QStringList{"MST\r\n", "MRI\r\n", "MWI:-2.0000000000\r\n"}));
}

void TestCliCurrent::timesOut_data()
{
    QTest::addColumn<bool>("outputOn");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("failure"); // the failure line's start, after the address

    // A slow ramp that cannot make it in a second.
    QTest::newRow("slow ramp") << true << QStringList{"set-current",    "5", "--ramp", "--wait",
                                                      "--wait-timeout", "1"}
                               << "the current is ";
    // With the output off the current stays at 0 whatever the setpoint: said at
    // once, not after the whole wait.
    QTest::newRow("output off") << false << QStringList{"set-current",    "1", "--direct", "--wait",
                                                        "--wait-timeout", "30"}
                                << "the output is off: the current cannot reach 1.000 A";
}

// Both rows must end in exit code 1 with a single line on stderr. The slow cell 30 matters only to
// the ramp row, as the other one sets the current directly.
void TestCliCurrent::timesOut()
{
    QFETCH(bool, outputOn);
    QFETCH(QStringList, arguments);
    QFETCH(QString, failure);

    const auto supply = startSupply();
    supply->setOutput(outputOn);
    supply->setCell(30, QStringLiteral("0.1"));
    const Store store(supply->address());

    // The 20 s limit is shorter than the 30 s --wait-timeout of the "output off" row, so a polvane
    // that sat out its wait there would not finish in time and the row would fail.
    const Run result = run(store, QStringList{"--host", supply->address()} + arguments, 20000);
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.errLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().startsWith(QStringLiteral("polvane: %1: ").arg(supply->address()) + failure),
        qPrintable(lines.first()));
    // Only the ramp row has the output on, and its line must also name the target that was missed.
    if (outputOn)
        QVERIFY(lines.first().contains(QStringLiteral("has not reached 5.000 A")));
}

void TestCliCurrent::waitFor_data()
{
    QTest::addColumn<QString>("state"); // what the supply shows until the change
    QTest::addColumn<QStringList>("condition");
    QTest::addColumn<bool>("change");   // the supply comes to the condition mid-wait
    QTest::addColumn<QString>("unmet"); // the failure's words on a time-out

    // Each entry gives a starting state in which its condition does not hold, and the words
    // polvane must use for that state if it never changes.
    const struct {
        const char *name;
        const char *state;
        QStringList condition;
        const char *unmet;
    } cases[] = {
        {"output on", "off", {"--output", "on"}, "the output is off"},
        {"output off", "on", {"--output", "off"}, "the output is on"},
        {"no fault", "fault", {"--no-fault"}, "a fault is set: Magnet Fault"},
        {"current",
         "current",
         {"--current", "2.5", "--tolerance", "0.01"},
         "the current is 1.250 A"},
        {"temperature", "hot", {"--temperature-below", "40"}, "the MOSFET temperature is 45.0"},
    };
    // Every entry becomes two rows, one where the supply changes during the wait and one where it
    // does not, so five entries make ten rows. The row that changes carries no failure text
    // because it must succeed.
    for (const auto &c : cases) {
        QTest::newRow(qPrintable(QStringLiteral("%1 comes").arg(c.name)))
            << c.state << c.condition << true << QString();
        QTest::newRow(qPrintable(QStringLiteral("%1 times out").arg(c.name)))
            << c.state << c.condition << false << c.unmet;
    }
}

void TestCliCurrent::waitFor()
{
    QFETCH(QString, state);
    QFETCH(QStringList, condition);
    QFETCH(bool, change);
    QFETCH(QString, unmet);

    const auto supply = startSupply();
    // The output is on only for the state "on". The other states begin with it off and differ in a
    // single reply or in the fault bits.
    supply->setOutput(state == QLatin1String("on"));
    if (state == QLatin1String("fault"))
        supply->setStatusFaults(0x20);
    else if (state == QLatin1String("current"))
        supply->setReply("MRI", "MRI:1.2500\r");
    else if (state == QLatin1String("hot"))
        supply->setReply("MRT", "MRT:45.00\r");
    const Store store(supply->address());

    // The process is started without blocking, because the supply has to change while polvane is
    // still waiting.
    QProcess wait;
    QElapsedTimer clock;
    // The clock starts before the process does, so start-up time is included and a full 3 s wait
    // cannot measure less than 3000 ms.
    clock.start();
    start(wait, store,
          QStringList{"--host", supply->address(), "wait", "--wait-timeout", "3"} + condition);
    constexpr int changeAfterMs = 800;
    if (change) {
        // qWait() keeps the event loop running, so a process that ended too early is noticed by
        // the state check that follows.
        QTest::qWait(changeAfterMs);
        // Still waiting: the condition did not hold before.
        QCOMPARE(wait.state(), QProcess::Running);
        // All four changes are made in every row, and only the one named by the condition counts.
        // The new values just satisfy their conditions: 2.5040 is 0.004 from 2.5 with 0.01
        // allowed, and 39.90 is below 40.
        supply->setOutput(state != QLatin1String("on"));
        supply->setStatusFaults(0);
        supply->setReply("MRI", "MRI:2.5040\r");
        supply->setReply("MRT", "MRT:39.90\r");
    }
    QVERIFY(wait.waitForFinished(15000));
    const QString err = QString::fromUtf8(wait.readAllStandardError());
    if (change) {
        QVERIFY2(wait.exitCode() == 0, qPrintable(err));
        // A condition that is met leaves stderr empty, without even a note.
        QVERIFY2(err.isEmpty(), qPrintable(err));
        // Soon after the change, well before the time-out.
        QVERIFY2(clock.elapsed() < 2800, qPrintable(QString::number(clock.elapsed())));
        return;
    }
    QCOMPARE(wait.exitCode(), 1);
    // Giving up before the 3 s are over would be as wrong as missing the condition.
    QVERIFY(clock.elapsed() >= 3000);
    // The whole line is compared. The unit is added here for the temperature row, which then ends
    // in "the MOSFET temperature is 45.0 °C".
    QCOMPARE(err.trimmed(),
             QStringLiteral("polvane: %1: not within 3.0 s: ").arg(supply->address()) + unmet +
                 (state == QLatin1String("hot") ? QStringLiteral(" °C") : QString()));
}

void TestCliCurrent::waitWithoutSupply()
{
    const auto supply = startSupply();
    // The address is kept from a supply that was really started, and stopping it leaves nothing
    // there to answer.
    const QString address = supply->address();
    supply->stop();
    const Store store(address);
    const Run gone = run(store, {"--host", address, "wait", "--output", "on"});
    QCOMPARE(gone.exitCode, 3);
    QVERIFY2(gone.err.contains(address.toUtf8()), gone.err.constData());
    // A wait for nothing is a usage error, before any connection.
    const Run nothing = run(store, {"--host", address, "wait"});
    // The supply is still stopped, so code 2 instead of 3 shows that the arguments are checked
    // before polvane tries to connect.
    QCOMPARE(nothing.exitCode, 2);
    QVERIFY2(nothing.err.contains("wait needs a condition"), nothing.err.constData());
}

void TestCliCurrent::acknowledgements_data()
{
    // The first column names how the supply answers MWI. For "echo" the text after the space is
    // the value sent back, and the ending "stuck" also pins the current reading.
    QTest::addColumn<QString>("supply");
    QTest::addColumn<bool>("outputOn");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // the one stderr line after the address; "" for none

    QTest::newRow("in two segments") << "split" << true << 0 << "";
    QTest::newRow("80 ms late") << "late" << true << 0 << "";
    QTest::newRow("echo of the value sent") << "echo 1.0" << true << 0 << "";
    QTest::newRow("echo of another value")
        << "echo 2.0" << true << 1
        << "the acknowledgement of MWI:1.0000000000 carries another value: #MWI:2.0";
    // Without an acknowledgement the read-back decides. A current at the target gives success with
    // a note, a current elsewhere gives failure, and with the output off nothing can be concluded,
    // so it is a note again.
    QTest::newRow("none, the current reads the target")
        << "unacknowledged" << true << 0
        << "note: no acknowledgement of MWI:1.0000000000 within the answer wait; the current "
           "reads 1.000 A";
    QTest::newRow("none, the current contradicts")
        << "unacknowledged, stuck" << true << 1
        << "no acknowledgement of MWI:1.0000000000 within the answer wait; the current reads "
           "0.250 A, not 1.000 A";
    QTest::newRow("none, the output off")
        << "unacknowledged" << false << 0
        << "note: no acknowledgement of MWI:1.0000000000 within the answer wait; the read-back "
           "cannot tell: the output is off";
}

void TestCliCurrent::acknowledgements()
{
    QFETCH(QString, supply);
    QFETCH(bool, outputOn);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const auto peer = startSupply();
    peer->setOutput(outputOn);
    const Store store(peer->address());
    // mid(5) drops "echo " and keeps the value, so "echo 2.0" makes the supply answer "#MWI:2.0".
    // Both "unacknowledged" rows fall through to the last branch, where an empty reply is set.
    if (supply == QLatin1String("split"))
        peer->setFault(sim::Fault::Split, 30);
    else if (supply == QLatin1String("late"))
        peer->delayReplyOnce("MWI:1.0000000000\r\n", 80, true);
    else if (supply.startsWith(QLatin1String("echo")))
        peer->setReply("MWI", "#MWI:" + supply.mid(5).toLatin1() + '\r');
    else
        peer->setReply("MWI", QByteArray());
    // A fixed reading of 0.25 contradicts the requested 1.000 A even though the supply did take
    // the setpoint.
    if (supply.endsWith(QLatin1String("stuck")))
        peer->setReply("MRI", "MRI:0.25\r");

    // --wait is not given, so any current named in the message comes from the check made after the
    // missing acknowledgement.
    const Run result = run(store, {"--host", peer->address(), "set-current", "1", "--direct"});
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    // An empty message demands an empty stderr, so a late or split acknowledgement must not
    // produce even a note.
    QCOMPARE(result.errLines(), message.isEmpty()
                                    ? QStringList()
                                    : QStringList{"polvane: " + peer->address() + ": " + message});
    // The supply took the setpoint in every case: only the answers differ.
    QCOMPARE(peer->setpoint(), 1.0);
}

void TestCliCurrent::jsonResults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("acknowledgement");
    QTest::addColumn<QString>("readBack"); // a key the read-back holds; "" for none

    // The sent and acknowledgement columns hold the bare text, without the line end that travels
    // on the wire.
    QTest::newRow("on") << QStringList{"on"} << "MON"
                        << "MON:OK"
                        << "output_on";
    QTest::newRow("off") << QStringList{"off"} << "MOFF"
                         << "MOFF:OK"
                         << "output_on";
    QTest::newRow("reset") << QStringList{"reset"} << "MRESET"
                           << "MRESET:OK"
                           << "status_word";
    QTest::newRow("stop-ramp") << QStringList{"stop-ramp"} << "MRM:STOP"
                               << "MRM:OK"
                               << "";
    // A current is sent with ten decimals, 1.5 as 1.5000000000, while the slew rate below goes out
    // as 2.5.
    QTest::newRow("set-current") << QStringList{"set-current", "1.5", "--direct"}
                                 << "MWI:1.5000000000"
                                 << "MWI:OK"
                                 << "";
    QTest::newRow("slew-rate") << QStringList{"slew-rate", "2.5"} << "MWSR:2.5"
                               << "MWSR:OK"
                               << "";
}

void TestCliCurrent::jsonResults()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, sent);
    QFETCH(QString, acknowledgement);
    QFETCH(QString, readBack);

    const auto supply = startSupply();
    const Store store(supply->address());

    const Run result = run(store, QStringList{"--host", supply->address(), "--json"} + arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // fromJson() rejects text after the document, so stdout must hold exactly one JSON object and
    // nothing else.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
             result.out.constData());
    const QJsonObject object = document.object();
    QCOMPARE(object.value("host").toString(), supply->address());
    QCOMPARE(object.value("sent").toString(), sent);
    QCOMPARE(object.value("acknowledgement").toString(), acknowledgement);
    QCOMPARE(object.value("outcome").toString(), QStringLiteral("accepted"));
    // Most rows check only that the key is present, since its value depends on the supply's state.
    // For "on" the value is known and is checked below.
    if (!readBack.isEmpty())
        QVERIFY2(object.value("read_back").toObject().contains(readBack), result.out.constData());
    if (arguments.first() == QLatin1String("on"))
        QCOMPARE(object.value("read_back").toObject().value("output_on").toBool(), true);
    // The slew rate comes back as a number of its own, beside the text that was sent.
    if (arguments.first() == QLatin1String("slew-rate"))
        QCOMPARE(object.value("slew_rate").toDouble(), 2.5);
}

// No display is needed, as the main function creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TestCliCurrent)
#include "tst_cli_current.moc"
