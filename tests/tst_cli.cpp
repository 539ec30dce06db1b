// SPDX-License-Identifier: MIT
// polvane as a separate process against simulated supplies on loopback: the
// bytes each command puts on the wire, the status snapshot, the settings store
// it reads and the exit status of each class of failure.

#include "clihelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace clitest;

// Runs one polvane command line at a time through run() and checks its exit code, its two output
// streams and the commands a simulated supply received. The supply has to be scripted before
// run(), because the program connects during that call. Its address reaches the program through
// --host or through the Store, which stands for the panel's settings. Across the tests exit code 0
// means done, possibly with a note, 1 a refusal, a failed file write or a wait that cannot
// succeed, 2 rejected input or settings, and 3 a supply that cannot be reached or does not answer.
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
    void addressAsWritten_data();
    void addressAsWritten();
    void help_data();
    void help();
    void version_data();
    void version();
};

void TestCli::wire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("sent");

    // The readings table's poll order.
    const QStringList readings = {"MRI\r\n", "MRV\r\n", "MST\r\n",
                                  "MRP\r\n", "MRT\r\n", "MRTS\r\n"};
    // Nothing is sent before a keyed status reply shows a supply at the other
    // end; a switch is confirmed by the status word read after it.
    QTest::newRow("on") << QStringList{"on"} << QStringList{"MST\r\n", "MON\r\n", "MST\r\n"};
    QTest::newRow("off") << QStringList{"off"} << QStringList{"MST\r\n", "MOFF\r\n", "MST\r\n"};
    QTest::newRow("reset") << QStringList{"reset"}
                           << QStringList{"MST\r\n", "MRESET\r\n", "MST\r\n"};
    // No status word is read afterwards, unlike for a switch: the acknowledgement of MRM:STOP is
    // enough.
    QTest::newRow("stop-ramp") << QStringList{"stop-ramp"}
                               << QStringList{"MST\r\n", "MRM:STOP\r\n"};
    // Setpoints go out with ten decimals, so 2.5 becomes 2.5000000000. --ramp selects MRM and
    // --direct selects MWI.
    QTest::newRow("set-current ramp") << QStringList{"set-current", "2.5", "--ramp"}
                                      << QStringList{"MST\r\n", "MRM:2.5000000000\r\n"};
    QTest::newRow("set-current direct") << QStringList{"set-current", "-1.25", "--direct"}
                                        << QStringList{"MST\r\n", "MWI:-1.2500000000\r\n"};
    QTest::newRow("set-current ramps by default")
        << QStringList{"set-current", "3"} << QStringList{"MST\r\n", "MRM:3.0000000000\r\n"};
    QTest::newRow("slew-rate read")
        << QStringList{"slew-rate"} << QStringList{"MST\r\n", "MRSR\r\n"};
    // The rate is sent with one decimal, 7 as 7.0, and then read back with MRSR.
    QTest::newRow("slew-rate set")
        << QStringList{"slew-rate", "7"} << QStringList{"MST\r\n", "MWSR:7.0\r\n", "MRSR\r\n"};
    // The one row that does not open with MST: identification and version come first, and the
    // status word is the third of the six readings.
    QTest::newRow("status") << QStringList{"status"}
                            << (QStringList{"MRG:27\r\n", "MVER\r\n"} + readings);
    // A keyed status request first shows that the link speaks the supply's protocol.
    QTest::newRow("mem read cells") << QStringList{"mem", "read", "--cells", "13,27"}
                                    << QStringList{"MST\r\n", "MRG:13\r\n", "MRG:27\r\n"};
}

void TestCli::wire()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, sent);

    const auto supply = startSupply();
    // On, so a setpoint draws no note that nothing will flow.
    supply->setOutput(true);
    const Store store(supply->address());
    const Run result = run(store, QStringList{"--host", supply->address()} + arguments);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // A note goes to stderr while the exit code stays 0, so the code alone would not reveal one.
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    // Every link opens with the panel's test command.
    QCOMPARE(commands(*supply), QStringList{"TEST\r\n"} + sent);
}

void TestCli::statusJson()
{
    const auto supply = startSupply();
    supply->setCell(27, QStringLiteral("Magnet 7"));
    supply->setOutput(true);
    // Fault bit 0x08 joins the output bit 0x01, which gives the status word 0x09 expected below.
    supply->setStatusFaults(0x08);
    const Store store(supply->address());

    // Global options may follow the command.
    const Run result = run(store, {"status", "--json", "--host", supply->address()});
    QCOMPARE(result.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // One supply is an array too; off a terminal it is one compact line.
    QVERIFY(document.isArray());
    QCOMPARE(document.array().size(), 1);
    // The single newline is the one that ends the output; indented JSON would have more.
    QCOMPARE(result.out.count('\n'), 1);
    const QJsonObject json = document.array().first().toObject();
    QCOMPARE(json.value("host").toString(), supply->address());
    QCOMPARE(json.value("identification").toString(), QStringLiteral("Magnet 7"));
    QCOMPARE(json.value("model").toString(), QStringLiteral("POLVANE-SIM 20-10"));
    QCOMPARE(json.value("firmware").toString(), QStringLiteral("2.3"));
    QCOMPARE(json.value("output").toString(), QStringLiteral("ON"));
    QCOMPARE(json.value("fault").toString(), QStringLiteral("Temp"));
    QCOMPARE(json.value("fault_message").toString(), QStringLiteral("MOSFET OVERTEMPERATURE"));
    QCOMPARE(json.value("status_word").toInt(), 0x09);
    // Readings must be JSON numbers; a quoted "1.5" fails isDouble().
    for (const char *reading : {"current", "voltage", "dc_link", "temp_shunt", "temp_mosfet"})
        QVERIFY2(json.value(reading).isDouble(), reading);
    // A reading left at zero would pass the type check above, so one value is checked for size as
    // well.
    QVERIFY(json.value("dc_link").toDouble() > 10);
    QCOMPARE(json.value("severity").toString(), QStringLiteral("fault"));
    QVERIFY(QDateTime::fromString(json.value("time").toString(), Qt::ISODateWithMs).isValid());
}

void TestCli::statusText()
{
    // The output is left off, so this fault is reported together with OFF, unlike in the JSON
    // test.
    const auto supply = startSupply();
    supply->setStatusFaults(0x02);
    // A text from the supply never reaches the terminal as a control sequence.
    supply->setCell(27, QStringLiteral("PS\x1b[2J"));
    const Store store(supply->address());

    const Run result = run(store, {"--host", supply->address(), "status"});
    QCOMPARE(result.exitCode, 0);
    const QString text = QString::fromUtf8(result.out);
    // The escape byte is printed as the four visible characters \x1b, so the text stays readable
    // but can no longer clear a screen.
    QVERIFY(text.contains(QStringLiteral("identification  PS\\x1b[2J\n")));
    QVERIFY(!result.out.contains('\x1b'));
    // Values start in column 17: "identification" is padded with two spaces and "output" with ten.
    // Scripts that cut by column rely on this.
    QVERIFY2(text.contains(QStringLiteral("output          OFF\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("fault           DC Bulk (Warning DC Bulk not OK)\n")));
    QVERIFY(text.contains(QStringLiteral("current         0.000 A\n")));
}

void TestCli::statusOfSeveral()
{
    const auto first = startSupply();
    const auto second = startSupply();
    const auto gone = startSupply();
    const QString goneAddress = gone->address();
    // Started first and then stopped, so that the address is a real loopback one with nothing
    // listening on it any more.
    gone->stop();
    // Values at the supply's full precision, not the panel's display.
    first->setReply("MRI", "MRI:1.2345678900\r");
    first->setReply("MRP", "MRP:25.25\r");
    const Store store(first->address());

    const Run result = run(store, {"--host", first->address(), "--host", goneAddress, "--host",
                                   second->address(), "--json", "status"});
    // One unreachable host is enough for exit code 3, although the other two are still read and
    // reported.
    QCOMPARE(result.exitCode, 3);
    const QJsonDocument json = QJsonDocument::fromJson(result.out);
    QVERIFY(json.isArray());
    // One element per host, in the order given; the unreachable one says why.
    QCOMPARE(json.array().size(), 3);
    // The panel-style text shows three decimals, such as 0.000 A; here all of 1.23456789 has to
    // come through.
    QCOMPARE(json.array().at(0).toObject().value("current").toDouble(), 1.23456789);
    QCOMPARE(json.array().at(0).toObject().value("dc_link").toDouble(), 25.25);
    const QJsonObject unreachable = json.array().at(1).toObject();
    // keys() returns sorted names, so this also proves that no reading, not even an empty one, is
    // listed for the unreachable host.
    QCOMPARE(unreachable.keys(), (QStringList{"error", "host"}));
    QCOMPARE(unreachable.value("host").toString(), goneAddress);
    QVERIFY(unreachable.value("error").toString().contains("refuses the connection"));
    QCOMPARE(json.array().at(2).toObject().value("host").toString(), second->address());
    // isNull() is false for a missing key, so "fault" has to be present and hold null when there
    // is no fault.
    QVERIFY(json.array().at(2).toObject().value("fault").isNull());

    // A single unreachable host is an array holding its error.
    const Run alone = run(store, {"--host", goneAddress, "--json", "status"});
    QCOMPARE(alone.exitCode, 3);
    QCOMPARE(QJsonDocument::fromJson(alone.out).array().size(), 1);
}

void TestCli::storeGivesTheSupply()
{
    sim::SupplyOptions options;
    // Differs from the default 10001, so the run can succeed only if the port is taken from the
    // store.
    options.commandPort = 10123;
    const auto supply = startSupply(options);
    Store store(supply->address());
    store.set(QStringLiteral("ip_port"), QStringLiteral("10123"));

    // No --host and no --port: both parts of the address have to come from the settings.
    const Run result = run(store, {"on"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(commands(*supply), (QStringList{"TEST\r\n", "MST\r\n", "MON\r\n", "MST\r\n"}));
}

void TestCli::storeGivesRampAndLimits()
{
    const auto supply = startSupply();
    Store store(supply->address());
    // With the stored ramp off, set-current without an option sends MWI instead of the MRM it
    // sends by default.
    store.set(QStringLiteral("ramp"), false);
    store.set(QStringLiteral("max_current"), QStringLiteral("3"));
    store.set(QStringLiteral("min_current"), QStringLiteral("-2"));

    // Exactly the stored maximum: the limits include their end values. The output is off here,
    // which draws a note on stderr, so only the exit code is checked.
    const Run direct = run(store, {"set-current", "3"});
    QVERIFY2(direct.exitCode == 0, direct.err.constData());
    QCOMPARE(commands(*supply).last(), QStringLiteral("MWI:3.0000000000\r\n"));

    // Forgets the accepted setpoint, so that the empty list checked below speaks for the refused
    // run alone.
    supply->clearReceived();
    const Run refused = run(store, {"set-current", "3.5"});
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errLines().size(), 1);
    QVERIFY(refused.errLines().first().contains(supply->address()));
    // The limits and the setpoint as written.
    QVERIFY2(
        refused.errLines().first().contains(QStringLiteral("3.5 A is outside the limits -2 to 3")),
        refused.err.constData());
    // Not even TEST has arrived: the limits are checked before a link is opened.
    QVERIFY(commands(*supply).isEmpty());

    // --max overrides the stored limit.
    const Run widened = run(store, {"set-current", "3.5", "--max", "5"});
    QCOMPARE(widened.exitCode, 0);
    QCOMPARE(commands(*supply).last(), QStringLiteral("MWI:3.5000000000\r\n"));
}

void TestCli::exitStatus_data()
{
    // Chooses how exitStatus() prepares the supply. An empty string means a healthy supply with
    // its output on, so those rows fail because of the arguments or a file.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown command") << "" << QStringList{"dance"} << 2 << "unknown command";
    QTest::newRow("decimal comma")
        << "" << QStringList{"set-current", "1,5"} << 2 << "not a number: 1,5 (use a point)";
    QTest::newRow("negative decimal comma")
        << "" << QStringList{"set-current", "-1,5"} << 2 << "not a number: -1,5 (use a point)";
    // 0.04 rounded to the one decimal that is sent would be 0.0, another rate than the one asked
    // for, so it is refused rather than rounded.
    QTest::newRow("slew rate sent as 0.0")
        << "" << QStringList{"slew-rate", "0.04"} << 2 << "would be sent as 0.0";
    QTest::newRow("did you mean") << "" << QStringList{"stauts"} << 2 << "did you mean status?";
    QTest::newRow("wait-timeout without wait")
        << "" << QStringList{"reboot", "--wait-timeout", "5", "--yes"} << 2
        << "--wait-timeout belongs to --wait";
    QTest::newRow("duration unbounded")
        << "" << QStringList{"watch", "--duration", "1e12"} << 2 << "--duration takes";
    QTest::newRow("partial without out")
        << "" << QStringList{"mem", "read", "--partial"} << 2 << "--partial belongs to --out";
    // run() gives the program no terminal to ask on, so the confirmation has to come as --yes.
    QTest::newRow("reboot off a terminal")
        << "" << QStringList{"reboot"} << 2 << "reboot needs --yes";
    QTest::newRow("outside the limits")
        << "" << QStringList{"set-current", "10.5"} << 2 << "outside the limits";
    // exitStatus() already puts the supply's own --host in front, so this one is the second.
    QTest::newRow("two supplies for one")
        << "" << QStringList{"--host", "127.0.0.2", "on"} << 2 << "on talks to one supply";
    QTest::newRow("unknown option") << "" << QStringList{"watch", "--often"} << 2 << "often";
    QTest::newRow("bad cell list")
        << "" << QStringList{"mem", "read", "--cells", "40"} << 2 << "--cells";
    // An input file that cannot be read counts as bad input, code 2, while an output file that
    // cannot be written gives code 1 further down.
    QTest::newRow("missing file") << "" << QStringList{"mem", "write", "/nonexistent/x.QX3"} << 2
                                  << "cannot read";
    // /dev/null opens without error and is empty, so the complaint has to be about the content and
    // not about reading it.
    QTest::newRow("empty parameter file")
        << "" << QStringList{"mem", "write", "/dev/null"} << 2 << "names no cells";
    QTest::newRow("empty file to diff")
        << "" << QStringList{"mem", "diff", "/dev/null"} << 2 << "names no cells";
    // The supply answered, only with NAK, so this is code 1; code 3 is kept for missing answers.
    QTest::newRow("supply refuses")
        << "refuse" << QStringList{"stop-ramp"} << 1 << "MRM:STOP refused";
    // The supply acts but answers after the wait: the status word decides.
    QTest::newRow("late acknowledgement")
        << "late" << QStringList{"on"} << 0 << "note: no acknowledgement of MON";
    // The next three rows fail at successive stages: connecting, the test command, and the command
    // itself after a good start. Each ends with code 3 but has its own message.
    QTest::newRow("nothing listens")
        << "absent" << QStringList{"off"} << 3 << "port 10001 refuses the connection";
    QTest::newRow("silent supply") << "silent" << QStringList{"status"} << 3
                                   << "silent: no answer to the test command on port 10001";
    QTest::newRow("reply stops after the test")
        << "mute" << QStringList{"stop-ramp"} << 3 << "no acknowledgement of MRM:STOP";
    // Only the digits of a port, as the address is taken only as written.
    QTest::newRow("port with a leading zero")
        << "" << QStringList{"--port", "010001", "status"} << 2 << "010001 is not a port";
    QTest::newRow("port with a sign")
        << "" << QStringList{"--port", "+10001", "status"} << 2 << "+10001 is not a port";
    // An output file that cannot be written is a failed write, whichever command has it.
    QTest::newRow("mem read to a missing folder")
        << "" << QStringList{"mem", "read", "--cells", "13", "--out", "/nonexistent/x.QX3"} << 1
        << "cannot write /nonexistent/x.QX3";
    QTest::newRow("watch to a missing folder")
        << "" << QStringList{"watch", "--duration", "1", "--csv", "/nonexistent/x.csv"} << 1
        << "cannot write /nonexistent/x.csv";
    // The setpoint is taken, but nothing flows until the output is on: said, not failed.
    QTest::newRow("set-current with the output off")
        << "off" << QStringList{"set-current", "3", "--direct"} << 0 << "note: the output is off";
    // Waiting for a current that cannot flow would never succeed, so the note of the row above
    // becomes a failure once --wait is given.
    QTest::newRow("wait with the output off")
        << "off" << QStringList{"set-current", "3", "--direct", "--wait"} << 1
        << "the output is off";
}

void TestCli::exitStatus()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const auto supply = startSupply();
    // Only the replies to the command under test are changed for "refuse", "late" and "mute", so
    // the link still opens and passes its status check. These cases leave the output off, as
    // "late" needs in order to see MON switch it on. An empty reply for "mute" means that none is
    // sent. The last branch turns the output on for the remaining cases, so that no note about it
    // adds a second line.
    if (failure == QLatin1String("refuse")) {
        supply->setReply("MON", "NAK\r");
        supply->setReply("MRM", "NAK\r");
    } else if (failure == QLatin1String("silent"))
        supply->setFault(sim::Fault::Silent);
    else if (failure == QLatin1String("late"))
        supply->delayReplyOnce("MON\r\n", 1500);
    else if (failure == QLatin1String("mute"))
        supply->setReply("MRM", QByteArray());
    else if (failure != QLatin1String("off"))
        supply->setOutput(true);
    // Read before the supply may be stopped, as the arguments and the message check need it in
    // every case.
    const QString address = supply->address();
    if (failure == QLatin1String("absent"))
        supply->stop();
    const Store store(address);

    const Run result = run(store, QStringList{"--host", address} + arguments);
    QCOMPARE(result.exitCode, exitCode);
    // Messages go to stderr, even the notes of runs that succeed, so a script reading stdout never
    // finds them among its data.
    QCOMPARE(result.out, QByteArray());
    const QStringList lines = result.errLines();
    // Exactly one line per failure, so neither a usage text nor a follow-up error may be added.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("polvane: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(message), qPrintable(lines.first()));
    // A failure of the supply names it; a file's failure gives no hint to --help.
    if (!failure.isEmpty())
        QVERIFY2(lines.first().contains(address), qPrintable(lines.first()));
    // Limited to mem write and mem diff, whose rows fail on the file. The mem read rows also hold
    // mistakes in the options, where a hint to --help is in place.
    if (arguments.first() == QLatin1String("mem") && arguments.value(1) != QLatin1String("read"))
        QVERIFY2(!lines.first().contains(QStringLiteral("--help")), qPrintable(lines.first()));
}

void TestCli::addressAsWritten_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("inStore"); // from the panel's settings rather than --host

    // The forms are only named here, because the typed text has to be built from the address the
    // supply gets at run time.
    QTest::newRow("leading zero, read as octal elsewhere") << "octal" << false;
    QTest::newRow("leading zero in the first part") << "zero first" << false;
    QTest::newRow("short form") << "short" << false;
    QTest::newRow("hexadecimal") << "hex" << false;
    QTest::newRow("from the store") << "octal" << true;
}

void TestCli::addressAsWritten()
{
    QFETCH(QString, form);
    QFETCH(bool, inStore);

    const auto supply = startSupply();
    const QStringList parts = supply->address().split(QLatin1Char('.'));
    // A text that a lenient reader takes for the supply's own address.
    QString typed;
    if (form == QLatin1String("octal"))
        typed = parts.mid(0, 3).join('.') + ".0" + QString::number(parts.at(3).toInt(), 8);
    else if (form == QLatin1String("zero first"))
        typed = "0" + parts.join('.');
    else if (form == QLatin1String("short"))
        typed = "127." + QString::number(parts.at(1).toInt() << 16 | parts.at(2).toInt() << 8 |
                                         parts.at(3).toInt());
    else
        typed = "0x7f." + parts.mid(1).join('.');
    // With --host the store holds a well-formed address, so a program that dropped the bad text
    // and fell back to the settings would not exit with 2.
    Store store(inStore ? typed : QStringLiteral("127.0.0.1"));

    const Run result = run(store, inStore ? QStringList{"on"} : QStringList{"--host", typed, "on"});
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(("Not a numeric IPv4 address: " + typed).toUtf8()),
             result.err.constData());
    if (inStore)
        QVERIFY2(result.err.contains("the panel's settings give ip_address"),
                 result.err.constData());
    // The supply really listens at the address a lenient reader would arrive at, so silence here
    // shows that the text was refused and not merely misread.
    QVERIFY(commands(*supply).isEmpty());
    QVERIFY(!supply->outputOn());
}

void TestCli::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // Each expected text belongs to the command asked for, so getting the global help for "watch
    // --help" would fail.
    QTest::newRow("global") << QStringList{"--help"} << "Commands:";
    QTest::newRow("watch") << QStringList{"watch", "--help"} << "--interval";
    QTest::newRow("set-current") << QStringList{"set-current", "--help"} << "--wait-timeout";
    QTest::newRow("mem") << QStringList{"mem", "--help"} << "diff FILE";
    QTest::newRow("mem write") << QStringList{"mem", "write", "--help"} << "--password-file";
    QTest::newRow("module ip") << QStringList{"module", "ip", "--help"} << "module ip NEW";
    QTest::newRow("reboot") << QStringList{"reboot", "--help"} << "--wait";
    QTest::newRow("help COMMAND") << QStringList{"help", "watch"} << "--append";
    // Both words after help have to be followed: --password-file is looked for in the page of mem
    // write, the same as with "mem write --help".
    QTest::newRow("help mem write") << QStringList{"help", "mem", "write"} << "--password-file";
    QTest::newRow("help alone") << QStringList{"help"} << "Commands:";
}

void TestCli::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // No supply is started, so help has to work without a link.
    const Store store(QStringLiteral("127.0.0.1"));
    const Run result = run(store, arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(expected.toUtf8()), result.out.constData());
    QVERIFY(result.out.startsWith("Usage: polvane"));
    // Fits a terminal of 80 columns. size() counts bytes, so a character outside ASCII uses up
    // more than one of the 80.
    for (const QByteArray &line : result.out.split('\n'))
        QVERIFY2(line.size() <= 80, line.constData());
}

void TestCli::version_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("alone") << QStringList{"--version"};
    // A global option, so it may follow the command as the others do.
    QTest::newRow("after a command") << QStringList{"status", "--version"};
}

void TestCli::version()
{
    QFETCH(QStringList, arguments);

    // No supply is started here either: "status --version" has to print the version and stop
    // instead of trying to read a status.
    const Store store(QStringLiteral("127.0.0.1"));
    const Run result = run(store, arguments);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith("polvane "));
}

// The program under test is a process of its own and this side needs no widgets, so a
// QCoreApplication is enough and the test runs without a display. The .moc file has to be included
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
