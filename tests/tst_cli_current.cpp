// SPDX-License-Identifier: MIT
// polvane set-current --wait as a separate process: a ramp that reaches its
// setpoint, and waits that time out.

#include "clihelpers.h"

using namespace clitest;

class TestCliCurrent : public QObject
{
    Q_OBJECT

private slots:
    void rampReached();
    void directReached();
    void timesOut_data();
    void timesOut();
};

void TestCliCurrent::rampReached()
{
    const auto supply = startSupply();
    supply->setOutput(true);
    supply->setCell(30, QStringLiteral("5"));
    const Store store(supply->address());

    const Run result =
        run(store, {"--host", supply->address(), "set-current", "1.5", "--ramp", "--wait"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY(qAbs(supply->measuredCurrent() - 1.5) <= 0.01);
    // The start and the slew rate give the wait's bound, then the ramp goes out
    // and the current is read until it is there.
    const QStringList sent = commands(*supply);
    QCOMPARE(sent.mid(0, 5),
             (QStringList{"TEST\r\n", "MST\r\n", "MRI\r\n", "MRSR\r\n", "MRM:1.5000000000\r\n"}));
    QVERIFY(sent.size() > 6);
    for (const QString &item : sent.mid(5))
        QCOMPARE(item, QStringLiteral("MRI\r\n"));
}

void TestCliCurrent::directReached()
{
    const auto supply = startSupply();
    supply->setOutput(true);
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "set-current", "-2", "--direct",
                                   "--wait", "--tolerance", "0.001"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(commands(*supply).mid(1, 3),
             (QStringList{"MST\r\n", "MRI\r\n", "MWI:-2.0000000000\r\n"}));
}

void TestCliCurrent::timesOut_data()
{
    QTest::addColumn<bool>("outputOn");
    QTest::addColumn<QStringList>("arguments");

    // A slow ramp that cannot make it in a second.
    QTest::newRow("slow ramp") << true << QStringList{"set-current",    "5", "--ramp", "--wait",
                                                      "--wait-timeout", "1"};
    // With the output off the current stays at 0 whatever the setpoint.
    QTest::newRow("output off") << false
                                << QStringList{"set-current",    "1",  "--direct", "--wait",
                                               "--wait-timeout", "0.5"};
}

void TestCliCurrent::timesOut()
{
    QFETCH(bool, outputOn);
    QFETCH(QStringList, arguments);

    const auto supply = startSupply();
    supply->setOutput(outputOn);
    supply->setCell(30, QStringLiteral("0.1"));
    const Store store(supply->address());

    const Run result = run(store, QStringList{"--host", supply->address()} + arguments);
    QCOMPARE(result.exitCode, 1);
    const QStringList lines = result.errLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("polvane: %1: the current is ").arg(supply->address())),
             qPrintable(lines.first()));
    QVERIFY(lines.first().contains(QStringLiteral("has not reached")));
}

QTEST_GUILESS_MAIN(TestCliCurrent)
#include "tst_cli_current.moc"
