// SPDX-License-Identifier: MIT
// polvane's single-supply commands as a separate process against supplies
// that answer late, answer garbage, are not supplies at all (the module's
// setup port), go silent after the test command, or never end a line: the
// exit status says what happened, and each command ends within its bound.

#include "clihelpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

using namespace clitest;

Q_DECLARE_METATYPE(sim::Fault)

class TestCliFaults : public QObject
{
    Q_OBJECT

private slots:
    void badSupply_data();
    void badSupply();
    void statusAsksAtTheSameTime();
    void closeAfterSendingIsNotConfirmed_data();
    void closeAfterSendingIsNotConfirmed();
};

void TestCliFaults::badSupply_data()
{
    QTest::addColumn<QString>("supply");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("outputOn"); // the state status would read afterwards

    const QList<QStringList> commands = {{"on"},
                                         {"off"},
                                         {"reset"},
                                         {"slew-rate", "3"},
                                         {"set-current", "1", "--direct"},
                                         {"status"},
                                         {"mem", "read", "--cells", "13-15"}};
    for (const QStringList &command : commands) {
        const QString name = command.join(' ');
        const bool on = command.first() == QLatin1String("on");
        // Acts, then answers late: the acknowledgement is waited for as a
        // reading's reply is, and the status word or MRSR confirms the rest.
        QTest::newRow(qPrintable("late: " + name)) << "late" << command << 0 << on;
        // What does not answer the status request with its key gets nothing
        // that moves a magnet.
        QTest::newRow(qPrintable("garbage: " + name)) << "garbage" << command << 3 << false;
        QTest::newRow(qPrintable("module's port: " + name))
            << "wrong port" << command << 3 << false;
        QTest::newRow(qPrintable("silent after TEST: " + name))
            << "half-silent" << command << 3 << false;
        QTest::newRow(qPrintable("endless line: " + name)) << "endless" << command << 3 << false;
    }
}

void TestCliFaults::badSupply()
{
    QFETCH(QString, supply);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, outputOn);

    const auto peer = startSupply();
    const Store store(peer->address());
    QStringList global = {"--host", peer->address(), "--timeout", "50"};
    if (supply == QLatin1String("late")) {
        peer->setFault(sim::Fault::Delayed, 300);
        global << "--timeout"
               << "100";
    } else if (supply == QLatin1String("garbage")) {
        peer->setFault(sim::Fault::Garbage);
        peer->setReply("TEST", "TEST:OK\r");
    } else if (supply == QLatin1String("wrong port")) {
        global << "--port"
               << "9999";
    } else if (supply == QLatin1String("half-silent")) {
        peer->setFault(sim::Fault::Silent);
        peer->setReply("TEST", "TEST:OK\r");
    } else {
        peer->setFault(sim::Fault::NoTerminator);
        peer->setReply("TEST", "TEST:OK\r");
    }

    QElapsedTimer clock;
    clock.start();
    const Run result = run(store, global + arguments, 60000);
    const qint64 took = clock.elapsed();
    QVERIFY2(
        result.exitCode == exitCode,
        qPrintable(QStringLiteral("exit %1: %2").arg(result.exitCode).arg(result.err.constData())));
    // 5 s after the supply went wrong, and a margin for a loaded machine.
    QVERIFY2(took < 7000, qPrintable(QStringLiteral("%1 ms").arg(took)));
    if (exitCode != 0)
        QVERIFY(!result.errLines().isEmpty());
    QCOMPARE(peer->outputOn(), outputOn);
}

void TestCliFaults::statusAsksAtTheSameTime()
{
    std::vector<std::unique_ptr<sim::SimulatedSupply>> supplies;
    QStringList hosts;
    for (int i = 0; i < 3; ++i) {
        supplies.push_back(startSupply());
        supplies.back()->setFault(sim::Fault::Silent);
        supplies.back()->setReply("TEST", "TEST:OK\r");
        hosts << "--host" << supplies.back()->address();
    }
    const Store store(supplies.front()->address());

    QElapsedTimer clock;
    clock.start();
    const Run one = run(store, hosts.mid(0, 2) + QStringList{"--json", "status"}, 60000);
    const qint64 alone = clock.restart();
    const Run all = run(store, hosts + QStringList{"--json", "status"}, 60000);
    const qint64 together = clock.elapsed();
    QCOMPARE(one.exitCode, 3);
    QCOMPARE(all.exitCode, 3);
    QCOMPARE(QJsonDocument::fromJson(all.out).array().size(), 3);
    // Three silent supplies cost about what one does, not three times as much.
    QVERIFY2(together < alone * 2,
             qPrintable(QStringLiteral("%1 ms, one %2 ms").arg(together).arg(alone)));
}

void TestCliFaults::closeAfterSendingIsNotConfirmed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("command"); // as it went out

    QTest::newRow("on") << QStringList{"on"} << QByteArray("MON");
    QTest::newRow("off") << QStringList{"off"} << QByteArray("MOFF");
    QTest::newRow("reset") << QStringList{"reset"} << QByteArray("MRESET");
    QTest::newRow("stop-ramp") << QStringList{"stop-ramp"} << QByteArray("MRM:STOP");
    QTest::newRow("set-current") << QStringList{"set-current", "1.5", "--direct"}
                                 << QByteArray("MWI:1.5000000000");
}

void TestCliFaults::closeAfterSendingIsNotConfirmed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, command);

    // The keyed check's status reply is the last thing the supply reads: the
    // command goes out, and the connection closes 20 ms later.
    const auto peer = startSupply();
    peer->setOutput(arguments.first() == QLatin1String("off"));
    const bool outputBefore = peer->outputOn();
    const Store store(peer->address());
    peer->setFault(sim::Fault::CloseAfterStatus, 20);
    const Run result = run(store, QStringList{"--host", peer->address()} + arguments, 20000);
    QVERIFY2(
        result.exitCode == 3,
        qPrintable(QStringLiteral("exit %1: %2").arg(result.exitCode).arg(result.err.constData())));
    QVERIFY2(result.err.contains(command + " sent, then the supply closed the connection: not "
                                           "confirmed"),
             result.err.constData());
    QVERIFY(!peer->received(sim::Port::Command).contains(command + "\r\n"));
    QCOMPARE(peer->outputOn(), outputBefore);
}

QTEST_GUILESS_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"
