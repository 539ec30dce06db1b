// SPDX-License-Identifier: MIT
// polvane as a separate process against simulated supplies on loopback: the
// bytes each command puts on the wire, the status snapshot, the settings store
// it reads and the exit status of each class of failure.

#include "clihelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace clitest;

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void wire_data();
    void wire();
    void statusJson();
    void statusText();
    void statusOfSeveral();
    void storeGivesTheSupply();
    void storeGivesRampAndLimits();
    void exitStatus_data();
    void exitStatus();
    void help_data();
    void help();
    void version();
};

void TestCli::wire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("sent");

    const QStringList readings = {"MRI\r\n",  "MRV\r\n", "MRP\r\n",
                                  "MRTS\r\n", "MRT\r\n", "MST\r\n"};
    QTest::newRow("on") << QStringList{"on"} << QStringList{"MON\r\n"};
    QTest::newRow("off") << QStringList{"off"} << QStringList{"MOFF\r\n"};
    QTest::newRow("reset") << QStringList{"reset"} << QStringList{"MRESET\r\n"};
    QTest::newRow("stop-ramp") << QStringList{"stop-ramp"} << QStringList{"MRM:STOP\r\n"};
    QTest::newRow("set-current ramp")
        << QStringList{"set-current", "2.5", "--ramp"} << QStringList{"MRM:2.5000000000\r\n"};
    QTest::newRow("set-current direct")
        << QStringList{"set-current", "-1.25", "--direct"} << QStringList{"MWI:-1.2500000000\r\n"};
    QTest::newRow("set-current ramps by default")
        << QStringList{"set-current", "3"} << QStringList{"MRM:3.0000000000\r\n"};
    QTest::newRow("slew-rate read") << QStringList{"slew-rate"} << QStringList{"MRSR\r\n"};
    QTest::newRow("slew-rate set")
        << QStringList{"slew-rate", "7"} << QStringList{"MWSR:7.0\r\n", "MRSR\r\n"};
    QTest::newRow("status") << QStringList{"status"}
                            << (QStringList{"MRG:27\r\n", "MVER\r\n"} + readings);
    QTest::newRow("mem read cells") << QStringList{"mem", "read", "--cells", "13,27"}
                                    << QStringList{"MRG:13\r\n", "MRG:27\r\n"};
}

void TestCli::wire()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, sent);

    const auto supply = startSupply();
    const Store store(supply->address());
    const Run result = run(store, QStringList{"--host", supply->address()} + arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    // Every link opens with the panel's test command.
    QCOMPARE(commands(*supply), QStringList{"TEST\r\n"} + sent);
}

void TestCli::statusJson()
{
    const auto supply = startSupply();
    supply->setCell(27, QStringLiteral("Magnet 7"));
    supply->setOutput(true);
    supply->setStatusFaults(0x08);
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "--json", "status"});
    QCOMPARE(result.exitCode, 0);
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(result.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(json.value("host").toString(), supply->address());
    QCOMPARE(json.value("identification").toString(), QStringLiteral("Magnet 7"));
    QCOMPARE(json.value("model").toString(), QStringLiteral("POLVANE-SIM 20-10"));
    QCOMPARE(json.value("firmware").toString(), QStringLiteral("2.3"));
    QCOMPARE(json.value("output").toString(), QStringLiteral("ON"));
    QCOMPARE(json.value("fault").toString(), QStringLiteral("Temp"));
    QCOMPARE(json.value("fault_message").toString(), QStringLiteral("MOSFET OVERTEMPERATURE"));
    QCOMPARE(json.value("status_word").toInt(), 0x09);
    for (const char *reading : {"current", "voltage", "dc_link", "temp_shunt", "temp_mosfet"})
        QVERIFY2(json.value(reading).isDouble(), reading);
    QVERIFY(json.value("dc_link").toDouble() > 10);
    QVERIFY(QDateTime::fromString(json.value("time").toString(), Qt::ISODateWithMs).isValid());
}

void TestCli::statusText()
{
    const auto supply = startSupply();
    supply->setStatusFaults(0x02);
    // A text from the supply never reaches the terminal as a control sequence.
    supply->setCell(27, QStringLiteral("PS\x1b[2J"));
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "status"});
    QCOMPARE(result.exitCode, 0);
    const QString text = QString::fromUtf8(result.out);
    QVERIFY(text.contains(QStringLiteral("identification  PS\\x1b[2J\n")));
    QVERIFY(!result.out.contains('\x1b'));
    QVERIFY2(text.contains(QStringLiteral("output          OFF\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("fault           DC Bulk (Warning DC Bulk not OK)\n")));
    QVERIFY(text.contains(QStringLiteral("current         0.000 A\n")));
}

void TestCli::statusOfSeveral()
{
    const auto first = startSupply();
    const auto second = startSupply();
    const Store store(first->address());

    const Run result =
        run(store, {"--host", first->address(), "--host", second->address(), "--json", "status"});
    QCOMPARE(result.exitCode, 0);
    const QJsonDocument json = QJsonDocument::fromJson(result.out);
    QVERIFY(json.isArray());
    QCOMPARE(json.array().size(), 2);
    QCOMPARE(json.array().at(1).toObject().value("host").toString(), second->address());
}

void TestCli::storeGivesTheSupply()
{
    sim::SupplyOptions options;
    options.commandPort = 10123;
    const auto supply = startSupply(options);
    Store store(supply->address());
    store.set(QStringLiteral("ip_port"), QStringLiteral("10123"));

    const Run result = run(store, {"on"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(commands(*supply), (QStringList{"TEST\r\n", "MON\r\n"}));
}

void TestCli::storeGivesRampAndLimits()
{
    const auto supply = startSupply();
    Store store(supply->address());
    store.set(QStringLiteral("ramp"), false);
    store.set(QStringLiteral("max_current"), QStringLiteral("3"));
    store.set(QStringLiteral("min_current"), QStringLiteral("-2"));

    const Run direct = run(store, {"set-current", "3"});
    QVERIFY2(direct.exitCode == 0, direct.err.constData());
    QCOMPARE(commands(*supply).last(), QStringLiteral("MWI:3.0000000000\r\n"));

    supply->clearReceived();
    const Run refused = run(store, {"set-current", "3.5"});
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errLines().size(), 1);
    QVERIFY(refused.errLines().first().contains(supply->address()));
    QVERIFY(refused.errLines().first().contains(QStringLiteral("-2.000 to 3.000")));
    QVERIFY(commands(*supply).isEmpty());

    // --max overrides the stored limit.
    const Run widened = run(store, {"set-current", "3.5", "--max", "5"});
    QCOMPARE(widened.exitCode, 0);
    QCOMPARE(commands(*supply).last(), QStringLiteral("MWI:3.5000000000\r\n"));
}

void TestCli::exitStatus_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command") << "" << QStringList{"dance"} << 2 << "unknown command";
    QTest::newRow("not a current")
        << "" << QStringList{"set-current", "1,5"} << 2 << "not a current";
    QTest::newRow("outside the limits")
        << "" << QStringList{"set-current", "10.5"} << 2 << "outside the limits";
    QTest::newRow("two supplies for one")
        << "" << QStringList{"--host", "127.0.0.2", "on"} << 2 << "on talks to one supply";
    QTest::newRow("unknown option") << "" << QStringList{"watch", "--often"} << 2 << "often";
    QTest::newRow("bad cell list")
        << "" << QStringList{"mem", "read", "--cells", "40"} << 2 << "--cells";
    QTest::newRow("missing file") << "" << QStringList{"mem", "write", "/nonexistent/x.QX3"} << 2
                                  << "cannot read";
    QTest::newRow("empty parameter file")
        << "" << QStringList{"mem", "write", "/dev/null"} << 2 << "names no cells";
    QTest::newRow("supply refuses") << "refuse" << QStringList{"on"} << 1 << "MON refused";
    QTest::newRow("nothing listens")
        << "absent" << QStringList{"off"} << 3 << "Connection host refused";
    QTest::newRow("silent supply")
        << "silent" << QStringList{"status"} << 3 << "Connection host refused";
    QTest::newRow("reply stops after the test")
        << "mute" << QStringList{"reset"} << 3 << "no reply to MRESET";
}

void TestCli::exitStatus()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const auto supply = startSupply();
    if (failure == QLatin1String("refuse"))
        supply->setReply("MON", "NAK\r");
    else if (failure == QLatin1String("silent"))
        supply->setFault(sim::Fault::Silent);
    else if (failure == QLatin1String("mute"))
        supply->setReply("MRESET", QByteArray());
    const QString address = supply->address();
    if (failure == QLatin1String("absent"))
        supply->stop();
    const Store store(address);

    const Run result = run(store, QStringList{"--host", address} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, QByteArray());
    const QStringList lines = result.errLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("polvane: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(message), qPrintable(lines.first()));
    // A failure of the supply names it.
    if (!failure.isEmpty())
        QVERIFY2(lines.first().contains(address), qPrintable(lines.first()));
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("global") << QStringList{"--help"} << "Commands:";
    QTest::newRow("watch") << QStringList{"watch", "--help"} << "--interval";
    QTest::newRow("set-current") << QStringList{"set-current", "--help"} << "--wait-timeout";
    QTest::newRow("mem") << QStringList{"mem", "--help"} << "diff FILE";
    QTest::newRow("mem write") << QStringList{"mem", "write", "--help"} << "--password-file";
    QTest::newRow("module ip") << QStringList{"module", "ip", "--help"} << "module ip NEW";
    QTest::newRow("reboot") << QStringList{"reboot", "--help"} << "--wait";
}

void TestCli::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    const Store store(QStringLiteral("127.0.0.1"));
    const Run result = run(store, arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(expected.toUtf8()), result.out.constData());
    QVERIFY(result.out.startsWith("Usage: polvane"));
}

void TestCli::version()
{
    const Store store(QStringLiteral("127.0.0.1"));
    const Run result = run(store, {"--version"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith("polvane "));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
